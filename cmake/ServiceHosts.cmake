# check_service_hosts(<service-domain> <cdn-host>)
#
# Stops the configure step with a clear message unless both of the service's
# host settings are lower-case ASCII host names (letters, digits and hyphens,
# in labels joined by single dots) and the CDN host lies below the service's
# domain. The navigation policy folds only the address's side to lower case,
# and the shell page carries the values inside script quotes: anything else
# would never match a host, or break the page.
#
# Run alone: cmake -DSERVICE_DOMAIN=<...> -DCDN_HOST=<...> -P ServiceHosts.cmake

function(_check_host_name setting value)
  if(NOT value MATCHES "^[a-z0-9-]+(\\.[a-z0-9-]+)*$")
    message(FATAL_ERROR "${setting} \"${value}\" is not a lower-case host name: "
      "letters a-z, digits and hyphens, in labels joined by single dots "
      "(no empty label, no leading or trailing dot)")
  endif()
  # A name whose last label is a number is read as an IPv4 address.
  if(value MATCHES "(^|\\.)([0-9]+|0x[0-9a-f]*)$")
    message(FATAL_ERROR "${setting} \"${value}\" ends in a number, "
      "so an address would read it as an IPv4 address, not a host name")
  endif()
endfunction()

function(check_service_hosts service_domain cdn_host)
  _check_host_name(SERVICE_DOMAIN "${service_domain}")
  _check_host_name(CDN_HOST "${cdn_host}")
  string(LENGTH "${service_domain}" domain_length)
  string(LENGTH "${cdn_host}" cdn_length)
  math(EXPR label_end "${cdn_length} - ${domain_length} - 1")
  set(below FALSE)
  if(label_end GREATER 0)
    string(SUBSTRING "${cdn_host}" ${label_end} -1 tail)
    if(tail STREQUAL ".${service_domain}")
      set(below TRUE)
    endif()
  endif()
  if(NOT below)
    message(FATAL_ERROR "CDN_HOST \"${cdn_host}\" is not a subdomain of "
      "SERVICE_DOMAIN \"${service_domain}\" (it must end in \".${service_domain}\")")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  check_service_hosts("${SERVICE_DOMAIN}" "${CDN_HOST}")
endif()
