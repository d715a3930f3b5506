# Run by cmake --install once the rights helper is in place: only the technicians may start it, as
# packet-capture tools install their capture helper. Root owns it, the group "stelvane" may run it (mode
# 0750), and only then does the file get its three capabilities. That needs root and the real root file
# system; a staged install (DESTDIR) or one without root shows the exact commands instead and finishes.
set(group stelvane)

function(installed_path out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
installed_path(programDir "${STELVANE_INSTALL_PROGRAM_DIR}")
installed_path(dataDir "${STELVANE_INSTALL_DATA_DIR}")
installed_path(binDir "${STELVANE_INSTALL_BINDIR}")
set(helper "'${programDir}/stelvane-rights'")

# Earlier installs put the helper into bin/, where every account could use its capabilities: it goes.
set(steps "")
if(EXISTS "$ENV{DESTDIR}${binDir}/stelvane-rights")
  list(APPEND steps "rm -f '${binDir}/stelvane-rights'")
endif()
# The capabilities come last: a change of owner or group takes them away again.
list(APPEND steps
  "groupadd -f --system ${group}"
  "chown root:${group} ${helper}"
  "chmod 0750 ${helper}"
  "setcap cap_net_raw,cap_net_admin,cap_net_bind_service=ep ${helper}")

execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
set(failure "")
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  set(failure "a staged install (DESTDIR); run these once the files are in their place")
elseif(NOT uid STREQUAL "0")
  set(failure "only root can do it")
else()
  foreach(step IN LISTS steps)
    separate_arguments(command UNIX_COMMAND "${step}")
    execute_process(COMMAND ${command} RESULT_VARIABLE status ERROR_VARIABLE reason
                    ERROR_STRIP_TRAILING_WHITESPACE)
    if(NOT status EQUAL 0)
      set(failure "${step}: ${status} ${reason}")
      break()
    endif()
  endforeach()
endif()

if(failure)
  list(JOIN steps "\n  sudo " commands)
  message(WARNING "The rights helper has neither its group nor its capabilities (${failure}). "
                  "So that only members of the group ${group} can use it:\n  sudo ${commands}\n")
else()
  message(STATUS "Rights helper: root:${group} 0750 with cap_net_raw,cap_net_admin,cap_net_bind_service")
endif()
message(STATUS "A technician joins the group ${group} to use it: sudo usermod -aG ${group} USER, then logs in again")
message(STATUS "Start it from a working folder of your own: mkdir -p ~/stelvane/config && cd ~/stelvane && "
               "ln -sfn ${dataDir}/lang ${dataDir}/pnio.dev . && ${binDir}/stelvane")
