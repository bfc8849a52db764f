# The printer lab's certificate authority, made by the build with the
# openssl command line: lab simulators issue their TLS leaves from it
# (--ca-dir), the TLS lab tests trust it, and the test-only executables link
# it into their Bambu anchors. Nothing installed ever trusts it: the
# release engine links the maker's anchors alone, and no flag, variable or
# path at run time changes that.
find_program(LAB_OPENSSL openssl REQUIRED)
set(LAB_CA_DIR ${CMAKE_BINARY_DIR}/lab-ca)
add_custom_command(OUTPUT ${LAB_CA_DIR}/ca.pem ${LAB_CA_DIR}/ca.key
  COMMAND ${CMAKE_COMMAND} -E make_directory ${LAB_CA_DIR}
  COMMAND ${LAB_OPENSSL} req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes
          -keyout ${LAB_CA_DIR}/ca.key -out ${LAB_CA_DIR}/ca.pem -days 3650
          -subj "/O=Tessaline Lab/CN=Tessaline Printer Lab CA"
          -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
  COMMENT "Making the printer lab's CA" VERBATIM)
set(LAB_CA_UNIT ${CMAKE_CURRENT_BINARY_DIR}/lab_ca_certificate.cpp)
add_custom_command(OUTPUT ${LAB_CA_UNIT}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${LAB_CA_DIR}/ca.pem -DOUTPUT=${LAB_CA_UNIT} -DFUNCTION=lab::lab_ca_certificate
          -P ${PROJECT_SOURCE_DIR}/tools/embed_text.cmake
  DEPENDS ${LAB_CA_DIR}/ca.pem ${PROJECT_SOURCE_DIR}/tools/embed_text.cmake VERBATIM)
add_custom_target(lab_ca ALL DEPENDS ${LAB_CA_DIR}/ca.pem ${LAB_CA_UNIT})

# The Bambu anchors of a test-only executable: the maker's and the lab CA.
# Given as sources (objects, always linked), they take the place of the
# release set in the platform_printers_bambu library.
set(LAB_BAMBU_ANCHORS ${CMAKE_CURRENT_SOURCE_DIR}/bambu_lab_anchor_set.cpp ${LAB_CA_UNIT})

target_sources(lab_tests PRIVATE ${LAB_BAMBU_ANCHORS})
target_compile_definitions(lab_tests PRIVATE LAB_CA_DIR="${LAB_CA_DIR}")
add_dependencies(lab_tests lab_ca)

# qv-scanner-engine with the lab's anchors, for the lab tests and the main
# job's lab: built with the tests, never installed.
add_executable(qv-scanner-engine-lab ${PROJECT_SOURCE_DIR}/desktop/engine/main.cpp ${LAB_BAMBU_ANCHORS})
get_target_property(engine_links qv-scanner-engine LINK_LIBRARIES)
target_link_libraries(qv-scanner-engine-lab PRIVATE ${engine_links})
set_target_properties(qv-scanner-engine-lab PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(qv-scanner-engine-lab lab_ca)

# The TLS stream against TLS peers that echo, greet, stream, stall, hang up
# or show no, a foreign or a misnamed certificate.
set(TLS_PEER "tls_peer --ca-dir ${LAB_CA_DIR} --listen 8883:echo --listen 8884:greet --listen 8885:big \
--listen 8886:stall --listen 8887:hangup --listen 8888:anonymous --listen 8889:foreign-ca --listen 8890:wrong-name")
add_gtest_lab(tls_stream "TlsStreamLab.*" PRINTERS "${TLS_PEER}")
