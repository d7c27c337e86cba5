# brl_module(target DIR dir [GLOB pattern...] [EXCLUDE pattern...] LIBS libs...)
# makes a static library from the .cpp files of a directory. A module whose
# files have not been written yet still builds, as an empty library.
function(brl_module target)
  cmake_parse_arguments(M "" "" "GLOB;EXCLUDE;LIBS" ${ARGN})
  if(NOT M_GLOB)
    set(M_GLOB "*.cpp")
  endif()
  set(sources)
  foreach(pattern IN LISTS M_GLOB)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${pattern})
    list(APPEND sources ${found})
  endforeach()
  foreach(pattern IN LISTS M_EXCLUDE)
    file(GLOB drop CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${pattern})
    if(drop)
      list(REMOVE_ITEM sources ${drop})
    endif()
  endforeach()
  if(NOT sources)
    set(empty ${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp)
    file(WRITE ${empty} "// ${target} has no sources yet\n")
    set(sources ${empty})
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${M_LIBS})
  set_property(GLOBAL APPEND PROPERTY BRL_MODULE_TARGETS ${target})
endfunction()

# brl_program(target) applies what every installed program is linked with:
# the C++ runtime inside the program (BRL_STATIC_CXX_RUNTIME), except in the
# sanitizer and fuzz builds, and no shared library it does not use.
function(brl_program target)
  if(BRL_STATIC_CXX_RUNTIME AND NOT BRL_SANITIZE AND NOT BRL_FUZZ)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  # Only the shared libraries a program uses are loaded when it starts (GCC
  # on Debian does this by default, Clang does not).
  target_link_options(${target} PRIVATE LINKER:--as-needed)
endfunction()
