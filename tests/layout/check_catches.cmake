# cmake -DMODULES="a;b/c;..." -DSOURCE_DIR=dir -P check_catches.cmake
# A visit's ending unwinds from where it is decided to the top of the visit
# (door::RunVisit), through every module up to door/ and the door program.
# Fails, naming each offending line, when a source file there catches
# everything (catch (...)), which would swallow the ending, or catches the
# ending itself anywhere but at the top of the visit.
cmake_minimum_required(VERSION 3.25)

set(visited)
foreach(module IN LISTS MODULES)
  if(module MATCHES "^(programs/|tools$|demos$)")
    continue()
  endif()
  list(APPEND visited ${module})
endforeach()
list(APPEND visited programs/brldoor)

set(faults 0)
foreach(module IN LISTS visited)
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}
       ${SOURCE_DIR}/${module}/*.h ${SOURCE_DIR}/${module}/*.cpp)
  foreach(file IN LISTS files)
    file(STRINGS ${SOURCE_DIR}/${file} catches REGEX "catch[ \t]*\\(")
    foreach(line IN LISTS catches)
      string(STRIP "${line}" line)
      if(line MATCHES "^//")
        continue()
      endif()
      if(line MATCHES "catch[ \t]*\\([ \t]*\\.\\.\\.[ \t]*\\)")
        message(SEND_ERROR "${file}: catches everything, a visit's ending too: ${line}")
        math(EXPR faults "${faults} + 1")
      elseif(line MATCHES "VisitEnded" AND NOT file STREQUAL "door/write_back.cpp")
        message(SEND_ERROR "${file}: takes a visit's ending short of RunVisit: ${line}")
        math(EXPR faults "${faults} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()
if(faults GREATER 0)
  message(FATAL_ERROR "${faults} catch(es) in the way of a visit's ending")
endif()
