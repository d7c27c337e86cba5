# cmake -DMODULES="a;b/c;..." -DSOURCE_DIR=dir -P check_readme_map.cmake
# The README's table of modules names the modules of BRL_MODULES, in the same
# order, and each of them is a folder of the tree.
cmake_minimum_required(VERSION 3.25)

file(STRINGS ${SOURCE_DIR}/README.md rows REGEX "^\\| `[a-z/_]+/` \\|")
set(listed)
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^\\| `([a-z/_]+)/` \\|.*" "\\1" module "${row}")
  list(APPEND listed ${module})
endforeach()
if(NOT listed STREQUAL MODULES)
  message(FATAL_ERROR "the README's module table lists\n  ${listed}\nbut BRL_MODULES is\n  ${MODULES}")
endif()
foreach(module IN LISTS MODULES)
  if(NOT IS_DIRECTORY ${SOURCE_DIR}/${module})
    message(FATAL_ERROR "${module}/ is in BRL_MODULES but is not a folder")
  endif()
endforeach()
