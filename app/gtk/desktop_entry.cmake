# Writes the app folder's desktop entry when the folder is installed
# (included by the install code of app/gtk/CMakeLists.txt, which sets
# TESSALINE_APP_ID). The entry is named after the app id, and its window
# class is the app id too, so that a shell ties the app's window to it.
#
# Exec names the program by the path it is installed to, as one quoted
# argument. Inside the quotes `"`, `` ` ``, `$` and `\` take a backslash;
# a literal `%` is `%%` (a field code otherwise); then the value as a whole
# is a string, whose own escapes double each backslash again and spell line
# breaks, tabs and carriage returns.
set(program "${CMAKE_INSTALL_PREFIX}/bin/tessaline-scanner")
string(REPLACE "\\" "\\\\" argument "${program}")
string(REPLACE "\"" "\\\"" argument "${argument}")
string(REPLACE "`" "\\`" argument "${argument}")
string(REPLACE "$" "\\$" argument "${argument}")
string(REPLACE "%" "%%" argument "${argument}")
string(REPLACE "\\" "\\\\" exec "\"${argument}\"")
string(REPLACE "\n" "\\n" exec "${exec}")
string(REPLACE "\t" "\\t" exec "${exec}")
string(REPLACE "\r" "\\r" exec "${exec}")

set(folder "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications")
file(MAKE_DIRECTORY "${folder}")
file(WRITE "${folder}/${TESSALINE_APP_ID}.desktop" "[Desktop Entry]
Type=Application
Version=1.0
Name=Tessaline Scanner
Comment=Finds the 3D printers on your network and reports what it could observe
Exec=${exec}
Terminal=false
Categories=Utility;Network;
StartupNotify=true
StartupWMClass=${TESSALINE_APP_ID}
")
