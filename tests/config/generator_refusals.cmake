# Runs the configuration generator over broken variants of a valid file; each must stop with its
# own message. The unchanged file must pass, so a refusal is never an accident of the fixture.
#
#   cmake -DSOURCE=<valid json> -DICON=<rgba> -DGENERATOR=<script> -DWORK_DIR=<dir> -P this
cmake_minimum_required(VERSION 3.25)
file(READ "${SOURCE}" valid)
file(MAKE_DIRECTORY "${WORK_DIR}")

# name | JSON operation ("SET~path...~value" or "REMOVE~path...") | expected message (regex)
set(cases
  "accepts_valid_file||"
  "plain_http_to_remote_host|SET~http_allow_list~0~{\"scheme\":\"http\",\"host\":\"api.dravnel.cn\",\"port\":\"default\"}|plain http is allowed only for loopback hosts"
  "unknown_scheme|SET~http_allow_list~0~scheme~\"ftp\"|scheme must be \"https\" or \"http\""
  "host_with_path|SET~http_allow_list~0~host~\"api.dravnel.cn/x\"|is not a host name"
  "port_out_of_range|SET~http_allow_list~0~port~70000|port must be 1-65535"
  "endpoint_without_placeholder|SET~plugins~hotswap~endpoint~\"https://x.test/api/updates/\"|must hold \\{\\{current_sequence\\}\\}"
  "plain_http_feed|SET~plugins~updater~endpoints~0~\"http://releases.example.test/stable/latest.json\"|must be an https URL"
  "loopback_lookalike|SET~plugins~hotswap~endpoint~\"http://127.0.0.1.evil.test/{{current_sequence}}\"|must be an https URL"
  "version_not_semantic|SET~version~\"0.11\"|semantic version X.Y.Z"
  "missing_key|REMOVE~plugins~hotswap~pubkey|missing setting `plugins.hotswap.pubkey`"
  "empty_product_name|SET~product_name~\"\"|setting `product_name` is empty"
  "crash_address_plain_http|SET~crash_reports~{\"dsn\":\"http://ab12@crash.example.test/3\"}|`crash_reports.dsn` must use https"
  "crash_address_without_key|SET~crash_reports~{\"dsn\":\"https://crash.example.test/3\"}|`crash_reports.dsn` must read"
)

set(failures "")
foreach(case IN LISTS cases)
  string(FIND "${case}" "|" first)
  string(SUBSTRING "${case}" 0 ${first} name)
  string(FIND "${case}" "|" last REVERSE)
  math(EXPR op_start "${first} + 1")
  math(EXPR op_length "${last} - ${op_start}")
  string(SUBSTRING "${case}" ${op_start} ${op_length} operation)
  math(EXPR expect_start "${last} + 1")
  string(SUBSTRING "${case}" ${expect_start} -1 expected)

  set(json "${valid}")
  if(NOT operation STREQUAL "")
    string(REPLACE "~" ";" operation "${operation}")
    list(GET operation 0 verb)
    list(SUBLIST operation 1 -1 arguments)
    string(JSON json ${verb} "${valid}" ${arguments})
  endif()
  set(config "${WORK_DIR}/${name}.json")
  file(WRITE "${config}" "${json}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -DCONFIG=${config} -DICON=${ICON} -DOUTPUT=${WORK_DIR}/${name}.cpp
            -P "${GENERATOR}"
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  # CMake wraps long messages; compare them as one line.
  string(REGEX REPLACE "[ \t\n]+" " " err "${err}")
  if(expected STREQUAL "")
    if(NOT result EQUAL 0)
      list(APPEND failures "${name}: refused a valid file: ${err}")
    endif()
  elseif(result EQUAL 0)
    list(APPEND failures "${name}: accepted")
  elseif(NOT err MATCHES "${expected}")
    list(APPEND failures "${name}: message does not match `${expected}`: ${err}")
  endif()
endforeach()

# The icon must be 32x32 RGBA.
execute_process(
  COMMAND "${CMAKE_COMMAND}" -DCONFIG=${SOURCE} -DICON=${SOURCE} -DOUTPUT=${WORK_DIR}/icon.cpp
          -P "${GENERATOR}"
  RESULT_VARIABLE result ERROR_VARIABLE err)
string(REGEX REPLACE "[ \t\n]+" " " err "${err}")
if(result EQUAL 0 OR NOT err MATCHES "a 32x32 RGBA icon has 4096 bytes")
  list(APPEND failures "wrong_icon_size: ${result} ${err}")
endif()

if(failures)
  string(REPLACE ";" "\n" text "${failures}")
  message(FATAL_ERROR "${text}")
endif()
