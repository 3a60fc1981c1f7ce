# Run by `cmake --install`: installs app/io.orvanta.client.desktop with every Exec naming the
# installed program by its full path, as desktops launch entries without the user's PATH.
# In: KV_DESKTOP_ENTRY (the shipped entry), KV_BUILD_DIR, KV_BINDIR, KV_DATADIR (relative to the
# prefix, or absolute); CMAKE_INSTALL_PREFIX is the prefix this install goes to.
foreach(dir KV_BINDIR KV_DATADIR)
  if(IS_ABSOLUTE "${${dir}}")
    set(${dir}_FULL "${${dir}}")
  else()
    set(${dir}_FULL "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
endforeach()

# The Exec key's quoting: the path in double quotes with ", `, $ and \ escaped and % doubled, then
# each backslash doubled once more by the key's own string escaping.
set(exec "${KV_BINDIR_FULL}/kerbvane-desktop")
string(REPLACE "\\" "\\\\" exec "${exec}")
foreach(c "\"" "`" "$")
  string(REPLACE "${c}" "\\${c}" exec "${exec}")
endforeach()
string(REPLACE "%" "%%" exec "${exec}")
string(REPLACE "\\" "\\\\" exec "\"${exec}\"")

file(READ "${KV_DESKTOP_ENTRY}" entry)
string(REPLACE "\nExec=kerbvane-desktop" "\nExec=${exec}" installed "${entry}")
if(installed STREQUAL entry)
  message(FATAL_ERROR "${KV_DESKTOP_ENTRY} has no Exec=kerbvane-desktop line to point at the installed program")
endif()
# One copy per destination, so installs into different prefixes may run side by side.
string(MD5 destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(out "${KV_BUILD_DIR}/install/${destination}/io.orvanta.client.desktop")
file(WRITE "${out}" "${installed}")
file(INSTALL DESTINATION "${KV_DATADIR_FULL}/applications" TYPE FILE FILES "${out}")
