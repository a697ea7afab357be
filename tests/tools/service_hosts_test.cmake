# The check of the service's host settings, case by case through the check
# script, then once through a real configure of the project.
#
#   cmake -DCHECK=<cmake/ServiceHosts.cmake> -DSOURCE=<repository> -DWORK=<scratch folder>
#         -P service_hosts_test.cmake

cmake_minimum_required(VERSION 3.25)

# verdict | SERVICE_DOMAIN | CDN_HOST | what the refusal names
set(cases
  "accept|orvane.com|cdn.orvane.com|"
  "accept|example.net|portal.example.net|"
  "accept|example.net|a.b.example.net|"
  "accept|my-service.example|cdn-2.my-service.example|"
  "accept|localhost|cdn.localhost|"
  "accept|xn--fsqu00a.example|cdn.xn--fsqu00a.example|"
  "accept|a1.com|x.a1.com|"
  "refuse|Orvane.com|cdn.orvane.com|SERVICE_DOMAIN \"Orvane.com\" is not a lower-case host name"
  "refuse|orvane.com|CDN.orvane.com|CDN_HOST \"CDN.orvane.com\" is not a lower-case host name"
  "refuse||cdn.orvane.com|SERVICE_DOMAIN \"\" is not"
  "refuse|orvane.com||CDN_HOST \"\" is not"
  "refuse|.orvane.com|cdn.orvane.com|SERVICE_DOMAIN \".orvane.com\" is not"
  "refuse|orvane.com.|cdn.orvane.com.|SERVICE_DOMAIN \"orvane.com.\" is not"
  "refuse|orvane..com|cdn.orvane..com|SERVICE_DOMAIN \"orvane..com\" is not"
  "refuse|orvane.com|cdn..orvane.com|CDN_HOST \"cdn..orvane.com\" is not"
  "refuse|orvane.com|cdn.orvane.com'+alert(1)+'|CDN_HOST \"cdn.orvane.com'+alert(1)+'\" is not"
  "refuse|orvane.com|cdn.orvane.com\"|CDN_HOST \"cdn.orvane.com\"\" is not"
  "refuse|orvane.com|cdn.orvane.com/x|CDN_HOST \"cdn.orvane.com/x\" is not"
  "refuse|orvane.com|cdn.orvane.com:8443|CDN_HOST \"cdn.orvane.com:8443\" is not"
  "refuse|orvane.com|cdn orvane.com|CDN_HOST \"cdn orvane.com\" is not"
  "refuse|orvane_x.com|cdn.orvane_x.com|SERVICE_DOMAIN \"orvane_x.com\" is not"
  "refuse|orvané.com|cdn.orvané.com|SERVICE_DOMAIN \"orvané.com\" is not"
  "refuse|orvane.123|cdn.orvane.123|SERVICE_DOMAIN \"orvane.123\" ends in a number"
  "refuse|10.0.0.1|cdn.10.0.0.1|SERVICE_DOMAIN \"10.0.0.1\" ends in a number"
  "refuse|orvane.0x1f|cdn.orvane.0x1f|SERVICE_DOMAIN \"orvane.0x1f\" ends in a number"
  "refuse|orvane.com|orvane.com|CDN_HOST \"orvane.com\" is not a subdomain of SERVICE_DOMAIN \"orvane.com\""
  "refuse|orvane.com|cdnorvane.com|CDN_HOST \"cdnorvane.com\" is not a subdomain"
  "refuse|orvane.com|cdn.orvane.net|CDN_HOST \"cdn.orvane.net\" is not a subdomain"
  "refuse|cdn.orvane.com|orvane.com|CDN_HOST \"orvane.com\" is not a subdomain"
  "refuse|orvane.com|orvane.com.evil.net|CDN_HOST \"orvane.com.evil.net\" is not a subdomain"
)

set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 verdict)
  list(GET fields 1 domain)
  list(GET fields 2 cdn)
  list(GET fields 3 reason)
  execute_process(
    COMMAND ${CMAKE_COMMAND} "-DSERVICE_DOMAIN=${domain}" "-DCDN_HOST=${cdn}" -P "${CHECK}"
    RESULT_VARIABLE status ERROR_VARIABLE report OUTPUT_QUIET)
  string(REGEX REPLACE "[ \n]+" " " report "${report}")
  string(FIND "${report}" "${reason}" found)
  if(verdict STREQUAL "accept" AND NOT status EQUAL 0)
    message(SEND_ERROR "\"${domain}\" / \"${cdn}\" refused: ${report}")
    math(EXPR failures "${failures} + 1")
  elseif(verdict STREQUAL "refuse" AND (status EQUAL 0 OR found EQUAL -1))
    message(SEND_ERROR "\"${domain}\" / \"${cdn}\" not refused with '${reason}': ${report}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
list(LENGTH cases count)
message(STATUS "${count} cases, ${failures} failed")

# The project itself stops at configure time, before anything is built.
file(REMOVE_RECURSE "${WORK}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${WORK}" -DSERVICE_DOMAIN=orvane.com
          -DCDN_HOST=Cdn.Orvane.com
  RESULT_VARIABLE status ERROR_VARIABLE report OUTPUT_QUIET)
string(REGEX REPLACE "[ \n]+" " " report "${report}")
if(status EQUAL 0 OR NOT report MATCHES "CDN_HOST \"Cdn.Orvane.com\" is not a lower-case host name")
  message(SEND_ERROR "a configure with CDN_HOST=Cdn.Orvane.com was not stopped: ${report}")
endif()
file(REMOVE_RECURSE "${WORK}")
