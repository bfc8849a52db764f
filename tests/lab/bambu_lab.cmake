# Bambu printers (lab/sims/bambu_printer.py): mosquitto on TLS with the lab
# CA's leaf for the serial, the printer as its client, its TLS camera and its
# SSDP announcements. The session, the certificate probe and the SSDP lane
# against them, then qv-scanner-engine-lab (and once qv-scanner-engine)
# observing them end to end. Included from CMakeLists.txt after tls_lab.cmake.
set(BAMBU "bambu_printer --ca-dir ${LAB_CA_DIR}")

set(BAMBU_CHECK ${LAB_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/bambu_engine_check.py $<TARGET_FILE:qv-scanner-engine-lab>)
add_lab_test(engine_bambu_observe TIMEOUT 200 SETUP "${SMALL_LAN}" PRINTERS "${BAMBU}" COMMAND ${BAMBU_CHECK} observe)
add_lab_test(engine_bambu_certificate TIMEOUT 90 SETUP "${SMALL_LAN}" PRINTERS "${BAMBU} --ssdp off"
  COMMAND ${BAMBU_CHECK} certificate)
add_lab_test(engine_bambu_other_models TIMEOUT 90 SETUP "${SMALL_LAN}"
  PRINTERS "${BAMBU} --model x1" "${BAMBU} --model two-extruders" COMMAND ${BAMBU_CHECK} other-models)
add_lab_test(engine_bambu_release TIMEOUT 90 SETUP "${SMALL_LAN}" PRINTERS "${BAMBU}"
  COMMAND ${LAB_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/bambu_engine_check.py $<TARGET_FILE:qv-scanner-engine> release)
# Five engines side by side share the announcement ports, so a search reply
# reaches only one of them: the others hear a printer by its NOTIFY, which
# comes every 0.5 s here so that it beats the certificate probe of a busy
# machine (the one whose certificate names another printer would pass it).
set(BAMBU_NOTIFYING "${BAMBU} --notify-interval 0.5")
add_lab_test(engine_bambu_refused_tls TIMEOUT 90 SETUP "${SMALL_LAN}"
  PRINTERS "${BAMBU_NOTIFYING} --tls foreign-cn" "${BAMBU_NOTIFYING} --tls unknown-ca" "${BAMBU_NOTIFYING} --tls two-cns"
  "${BAMBU_NOTIFYING} --tls ca-leaf" "${BAMBU_NOTIFYING} --tls stall" COMMAND ${BAMBU_CHECK} refused-tls)
add_lab_test(engine_bambu_cameras TIMEOUT 90 SETUP "${SMALL_LAN}"
  PRINTERS "${BAMBU} --camera bad-header" "${BAMBU} --camera no-jpeg" "${BAMBU} --camera close"
  "${BAMBU} --camera stall" COMMAND ${BAMBU_CHECK} cameras)
add_lab_test(engine_bambu_whole_lan TIMEOUT 90 SETUP "${SMALL_LAN}" PRINTERS "${BAMBU}" COMMAND ${BAMBU_CHECK} whole-lan)

# The session, the certificate probe and the SSDP lane (tests/lab/bambu_lab_test.cpp).
add_gtest_lab(bambu_session
  "BambuSessionLab.StartRefuses*:BambuSessionLab.PrinterIsObserved*:BambuSessionLab.CameraIsSampled*" TIMEOUT 60
  PRINTERS "${BAMBU} --request-log auto")
set(BAMBU_CERTIFICATES "${BAMBU}" "${BAMBU} --tls foreign-cn" "${BAMBU} --tls unknown-ca" "${BAMBU} --tls two-cns"
  "${BAMBU} --tls ca-leaf" "${BAMBU} --tls stall")
add_gtest_lab(bambu_session_certificates "BambuSessionLab.Certificates*" TIMEOUT 45 PRINTERS ${BAMBU_CERTIFICATES})
# Printers that fall silent 4 s into their job: about 70 s.
add_gtest_lab(bambu_session_silence "BambuSessionLab.SilentPrinter*" TIMEOUT 110
  PRINTERS "${BAMBU} --quiet-after 4 --request-log auto" "${BAMBU} --quiet-after 4 --deaf --request-log auto")
add_gtest_lab(bambu_certificate_probe "BambuCertificateProbeLab.*" TIMEOUT 45
  PRINTERS ${BAMBU_CERTIFICATES} "${BAMBU} --model x1" "${BAMBU} --model two-extruders")
add_gtest_lab(bambu_ssdp_lane "BambuDiscoveryLab.*" TIMEOUT 45
  PRINTERS "${BAMBU} --request-log auto" "${BAMBU} --ssdp bad-notify" "${BAMBU} --ssdp off")
