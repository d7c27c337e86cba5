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

# brl_static_archives(var prefix...) sets var to the static archives of the
# libraries pkg-config names for each prefix of pkg_check_modules (its
# --static list), and fails with a clear line when one is not installed.
function(brl_static_archives var)
  set(names)
  set(dirs)
  foreach(prefix IN LISTS ARGN)
    list(APPEND names ${${prefix}_STATIC_LIBRARIES})
    list(APPEND dirs ${${prefix}_STATIC_LIBRARY_DIRS})
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(archives)
  foreach(name IN LISTS names)
    # Parts of the C library (dl, m, pthread) stay shared.
    if(name MATCHES "^(c|dl|m|pthread|rt)$")
      continue()
    endif()
    find_library(BRL_ARCHIVE_${name} NAMES lib${name}.a HINTS ${dirs})
    if(NOT BRL_ARCHIVE_${name})
      message(FATAL_ERROR "BRL_STATIC_NCURSES: lib${name}.a is not installed "
                          "(install its -dev package, or configure with -DBRL_STATIC_NCURSES=OFF)")
    endif()
    list(APPEND archives ${BRL_ARCHIVE_${name}})
  endforeach()
  set(${var} ${archives} PARENT_SCOPE)
endfunction()
