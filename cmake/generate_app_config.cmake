# Turns the deployment configuration (JSON) and the default window icon (32x32 RGBA) into a C++
# source that defines dravnel::config::built_in_config() (or NAMESPACE::FUNCTION).
#
#   cmake -DCONFIG=<json> -DICON=<rgba> -DOUTPUT=<cpp> [-DNAMESPACE=ns] [-DFUNCTION=name]
#         -P generate_app_config.cmake
#
# A file that breaks a rule stops the build with a message naming the setting.
cmake_minimum_required(VERSION 3.25)

foreach(var CONFIG ICON OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "generate_app_config: ${var} is not set")
  endif()
endforeach()
if(NOT DEFINED NAMESPACE)
  set(NAMESPACE "dravnel::config")
endif()
if(NOT DEFINED FUNCTION)
  set(FUNCTION "built_in_config")
endif()

file(READ "${CONFIG}" json)

function(config_error text)
  message(FATAL_ERROR "${CONFIG}: ${text}")
endfunction()

# Reads a member of the given JSON type; `out` receives its value (text for strings, JSON text for
# objects and arrays).
function(config_get out type)
  string(JSON actual ERROR_VARIABLE err TYPE "${json}" ${ARGN})
  string(REPLACE ";" "." where "${ARGN}")
  if(err)
    config_error("missing setting `${where}`")
  endif()
  if(NOT actual STREQUAL type)
    config_error("setting `${where}` must be ${type}, found ${actual}")
  endif()
  string(JSON value GET "${json}" ${ARGN})
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(config_text out)
  config_get(value STRING ${ARGN})
  if(value STREQUAL "")
    string(REPLACE ";" "." where "${ARGN}")
    config_error("setting `${where}` is empty")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# A list of texts; `out` receives a CMake list.
function(config_texts out)
  config_get(ignored ARRAY ${ARGN})
  string(JSON count LENGTH "${json}" ${ARGN})
  set(values "")
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      config_text(value ${ARGN} ${i})
      if(value MATCHES ";" OR value MATCHES "\\[" OR value MATCHES "\\]")
        string(REPLACE ";" "." where "${ARGN}")
        config_error("setting `${where}` holds `;`, `[` or `]`, which this generator cannot carry")
      endif()
      list(APPEND values "${value}")
    endforeach()
  endif()
  set(${out} "${values}" PARENT_SCOPE)
endfunction()

set(loopback_host_regex "^(127\\.[0-9]+\\.[0-9]+\\.[0-9]+|localhost|::1)$")

# Update endpoints: https, or plain http to a loopback host.
function(check_endpoint url where)
  if(url MATCHES "^https://[^/]")
    return()
  endif()
  if(url MATCHES "^http://(\\[::1\\]|[^/:@]+)(:[0-9]+)?(/|$)")
    set(host "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "^\\[|\\]$" "" host "${host}")
    if(host MATCHES "${loopback_host_regex}")
      return()
    endif()
  endif()
  config_error("setting `${where}` must be an https URL (plain http only to loopback hosts): ${url}")
endfunction()

# A raw string literal; refuses text that would end it early.
function(cxx_literal out text)
  if(text MATCHES "\\)dravnel\"")
    config_error("a setting holds the text `)dravnel\"`")
  endif()
  set(${out} "R\"dravnel(${text})dravnel\"" PARENT_SCOPE)
endfunction()

function(cxx_literal_list out)
  set(items "")
  foreach(text IN LISTS ARGN)
    cxx_literal(literal "${text}")
    string(APPEND items "    ${literal},\n")
  endforeach()
  set(${out} "${items}" PARENT_SCOPE)
endfunction()

# ---- identity and front end ----------------------------------------------------------------------
config_text(product_name product_name)
config_text(version version)
if(NOT version MATCHES "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)$")
  config_error("setting `version` must be a semantic version X.Y.Z, found ${version}")
endif()
set(version_major ${CMAKE_MATCH_1})
set(version_minor ${CMAKE_MATCH_2})
set(version_patch ${CMAKE_MATCH_3})
config_text(identifier identifier)
config_text(dev_url dev_url)
config_text(frontend_dist frontend_dist)

# ---- asset protocol ------------------------------------------------------------------------------
config_get(asset_enabled BOOLEAN asset_protocol enabled)
if(asset_enabled)
  set(asset_enabled true)
else()
  set(asset_enabled false)
endif()
config_texts(asset_allow asset_protocol allow)
config_texts(asset_deny asset_protocol deny)

# ---- HTTP allow list -----------------------------------------------------------------------------
config_get(ignored ARRAY http_allow_list)
string(JSON rule_count LENGTH "${json}" http_allow_list)
set(http_rules "")
if(rule_count GREATER 0)
  math(EXPR last "${rule_count} - 1")
  foreach(i RANGE ${last})
    config_text(scheme http_allow_list ${i} scheme)
    config_text(host http_allow_list ${i} host)
    string(TOLOWER "${host}" host)
    if(NOT host MATCHES "^(\\*\\.)?[a-z0-9]([a-z0-9.:-]*[a-z0-9])?$" OR host MATCHES "\\.\\.")
      config_error("http_allow_list.${i}.host is not a host name, address or \"*.<domain>\": ${host}")
    endif()
    if(scheme STREQUAL "http")
      if(NOT host MATCHES "${loopback_host_regex}")
        config_error("http_allow_list.${i}: plain http is allowed only for loopback hosts, not ${host}")
      endif()
    elseif(NOT scheme STREQUAL "https")
      config_error("http_allow_list.${i}.scheme must be \"https\" or \"http\", found ${scheme}")
    endif()
    string(JSON port_type TYPE "${json}" http_allow_list ${i} port)
    string(JSON port GET "${json}" http_allow_list ${i} port)
    if(port_type STREQUAL "NUMBER" AND port MATCHES "^[1-9][0-9]*$" AND port LESS_EQUAL 65535)
      set(port_rule "PortRule::kExact, ${port}")
    elseif(port_type STREQUAL "STRING" AND port STREQUAL "default")
      set(port_rule "PortRule::kDefault, 0")
    elseif(port_type STREQUAL "STRING" AND port STREQUAL "any")
      set(port_rule "PortRule::kAny, 0")
    else()
      config_error("http_allow_list.${i}.port must be 1-65535, \"default\" or \"any\", found ${port}")
    endif()
    string(APPEND http_rules "    HttpAllowRule{\"${scheme}\", \"${host}\", ${port_rule}},\n")
  endforeach()
endif()

# ---- package -------------------------------------------------------------------------------------
config_text(package_name package name)
config_text(package_authors package authors)
config_text(package_description package description)

# ---- extension settings --------------------------------------------------------------------------
config_get(plugins OBJECT plugins)
config_texts(schemes plugins deep-link desktop schemes)
config_texts(updater_endpoints plugins updater endpoints)
if(updater_endpoints STREQUAL "")
  config_error("setting `plugins.updater.endpoints` is empty")
endif()
foreach(url IN LISTS updater_endpoints)
  check_endpoint("${url}" "plugins.updater.endpoints")
endforeach()
config_text(ignored plugins updater pubkey)
config_text(ignored plugins hotswap channel)
config_text(hotswap_endpoint plugins hotswap endpoint)
check_endpoint("${hotswap_endpoint}" "plugins.hotswap.endpoint")
string(FIND "${hotswap_endpoint}" "{{current_sequence}}" placeholder)
if(placeholder LESS 0)
  config_error("setting `plugins.hotswap.endpoint` must hold {{current_sequence}}")
endif()
config_text(ignored plugins hotswap pubkey)

# ---- crash reports (optional) --------------------------------------------------------------------
# `crash_reports.dsn`: where crash reports and release health go, "<scheme>://<hex public
# key>@<host>[:port]/<project number>". Without it the application reports nowhere.
set(crash_dsn "")
string(JSON crash_type ERROR_VARIABLE crash_missing TYPE "${json}" crash_reports)
if(NOT crash_missing)
  config_text(crash_dsn crash_reports dsn)
  if(NOT crash_dsn MATCHES "^(https?)://[0-9a-fA-F]+@(\\[::1\\]|[^/@?#: ]+)(:[0-9]+)?/[0-9]+$")
    config_error("setting `crash_reports.dsn` must read <scheme>://<hex key>@<host>/<project number>: ${crash_dsn}")
  endif()
  set(crash_scheme "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "^\\[|\\]$" "" crash_host "${CMAKE_MATCH_2}")
  if(crash_scheme STREQUAL "http" AND NOT crash_host MATCHES "${loopback_host_regex}")
    config_error("setting `crash_reports.dsn` must use https (plain http only to loopback hosts): ${crash_dsn}")
  endif()
endif()

# ---- default window icon -------------------------------------------------------------------------
file(SIZE "${ICON}" icon_size)
if(NOT icon_size EQUAL 4096)
  message(FATAL_ERROR "${ICON}: a 32x32 RGBA icon has 4096 bytes, found ${icon_size}")
endif()
file(READ "${ICON}" icon_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," icon_bytes "${icon_hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " icon_bytes "${icon_bytes}")

# ---- output --------------------------------------------------------------------------------------
foreach(name product_name version identifier dev_url frontend_dist package_name package_authors
             package_description plugins crash_dsn)
  cxx_literal(${name}_literal "${${name}}")
endforeach()
cxx_literal_list(asset_allow_items ${asset_allow})
cxx_literal_list(asset_deny_items ${asset_deny})

file(WRITE "${OUTPUT}.tmp" "\
// Generated from ${CONFIG} by cmake/generate_app_config.cmake. Do not edit.
#include <array>
#include <string_view>

#include \"config/build_config.h\"

namespace ${NAMESPACE} {
namespace {

using dravnel::config::HttpAllowRule;
using dravnel::config::PortRule;

constexpr std::string_view kAssetAllow[] = {
${asset_allow_items}    \"\",
};
constexpr std::string_view kAssetDeny[] = {
${asset_deny_items}    \"\",
};
constexpr HttpAllowRule kHttpAllowList[] = {
${http_rules}    HttpAllowRule{},
};
alignas(16) constexpr unsigned char kIcon[] = {
    ${icon_bytes}
};

}  // namespace

const dravnel::config::BuildConfig& ${FUNCTION}();

const dravnel::config::BuildConfig& ${FUNCTION}() {
  // The arrays end in a placeholder so that an empty list is still a valid array.
  static const dravnel::config::BuildConfig config{
      .product_name = ${product_name_literal},
      .version = ${version_literal},
      .version_major = ${version_major},
      .version_minor = ${version_minor},
      .version_patch = ${version_patch},
      .identifier = ${identifier_literal},
      .dev_url = ${dev_url_literal},
      .frontend_dist = ${frontend_dist_literal},
      .asset_protocol_enabled = ${asset_enabled},
      .asset_scope_allow = std::span(kAssetAllow).first(std::size(kAssetAllow) - 1),
      .asset_scope_deny = std::span(kAssetDeny).first(std::size(kAssetDeny) - 1),
      .http_allow_list = std::span(kHttpAllowList).first(std::size(kHttpAllowList) - 1),
      .package_name = ${package_name_literal},
      .package_authors = ${package_authors_literal},
      .package_description = ${package_description_literal},
      .plugins_json = ${plugins_literal},
      .crash_report_dsn = ${crash_dsn_literal},
      .icon_width = 32,
      .icon_height = 32,
      .icon_rgba = std::span(kIcon),
  };
  return config;
}

}  // namespace ${NAMESPACE}
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
