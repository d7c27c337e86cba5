# cmake -DMODULES="a;b/c;..." -DSOURCE_DIR=dir -P check_test_folders.cmake
# Each folder of tests/ holds the tests of one module and is named after it
# (the module's last path part); the end-to-end, install and layout folders
# are the only others.
cmake_minimum_required(VERSION 3.25)

set(allowed door_e2e install layout)
foreach(module IN LISTS MODULES)
  get_filename_component(name ${module} NAME)
  list(APPEND allowed ${name})
endforeach()
file(GLOB children LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR}/tests ${SOURCE_DIR}/tests/*)
foreach(child IN LISTS children)
  if(IS_DIRECTORY ${SOURCE_DIR}/tests/${child} AND NOT child IN_LIST allowed)
    message(FATAL_ERROR "tests/${child}/ is named after no module: a module's tests go in "
                        "tests/<module>/ (one of ${allowed})")
  endif()
endforeach()
