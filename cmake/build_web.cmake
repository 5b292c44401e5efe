# Builds the web interface into OUT_DIR with `npm run build` (Vite reads DRAVNEL_WEB_OUT,
# DRAVNEL_APP_CONFIG for the deployment's service settings and DRAVNEL_TEST_HOOKS for a test build,
# which reports usage only to a loopback stand-in).
#
#   cmake -DNPM=<npm> -DWEB_DIR=<web> -DOUT_DIR=<dir> -DAPP_CONFIG=<json> [-DTEST_HOOKS=ON]
#         -P build_web.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT EXISTS "${WEB_DIR}/node_modules")
  message(FATAL_ERROR
    "${WEB_DIR}/node_modules is missing: run scripts/setup (it runs `npm ci` in web/)")
endif()
set(ENV{DRAVNEL_WEB_OUT} "${OUT_DIR}")
set(ENV{DRAVNEL_APP_CONFIG} "${APP_CONFIG}")
if(TEST_HOOKS)
  set(ENV{DRAVNEL_TEST_HOOKS} ON)
else()
  set(ENV{DRAVNEL_TEST_HOOKS} OFF)
endif()
execute_process(
  COMMAND "${NPM}" run build --silent
  WORKING_DIRECTORY "${WEB_DIR}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the web interface did not build (npm run build: ${result})")
endif()
if(NOT EXISTS "${OUT_DIR}/index.html")
  message(FATAL_ERROR "the web build left no ${OUT_DIR}/index.html")
endif()
