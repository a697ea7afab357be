/*
 * Assembles the link-click script from fixed pieces: a head that opens a strict closure and binds
 * invoke to the page-side call function, the scheme list as an array literal, and the click
 * handler body. The whole text is built on the first call, and the same string is returned after
 * that.
 */
#include "platform/gtk/link_click_script.h"

#include "platform/core/system_handler_schemes.h"

namespace ws::gtk {

const char* const PAGE_INVOKE_FUNCTION = R"js(function (key, args) {
  var parts = /^plugin:([^|]+)\|(.+)$/.exec(key);
  if (!parts) return Promise.reject(new Error("not a command key: " + key));
  return fetch("shell-ipc://localhost/" + parts[1] + "/" + parts[2], {
    method: "POST",
    body: JSON.stringify(args === undefined ? {} : args)
  }).then(function (response) {
    return response.json().then(function (body) {
      if (!response.ok) throw new Error(body && body.error);
      return body;
    });
  });
})js";

namespace {

const char* const SCRIPT_HEAD = R"js((function () {
  "use strict";
  var invoke = )js";

const char* const SCRIPT_SCHEMES = R"js(;
  var SCHEMES = )js";

const char* const SCRIPT_BODY = R"js(;

  function linkOf(event) {
    var path = event.composedPath();
    for (var i = 0; i < path.length; i++) {
      if (path[i] instanceof HTMLAnchorElement) return path[i];
    }
    return null;
  }

  // The link's own target attribute, else that of the document's base element.
  function targetOf(link) {
    if (link.hasAttribute("target")) return link.getAttribute("target");
    var base = link.ownerDocument.querySelector("base[target]");
    return base ? base.getAttribute("target") : "";
  }

  window.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var link = linkOf(event);
    if (!link || !link.href) return;
    if (!(targetOf(link) === "_blank" || event.ctrlKey || event.shiftKey)) return;
    var url;
    try {
      url = new URL(link.href);
    } catch (e) {
      return;
    }
    if (SCHEMES.indexOf(url.protocol) < 0) return;
    event.preventDefault();
    // Fire and forget: a refusal is the bridge's answer, not the page's business.
    invoke("plugin:opener|open_url", {url: link.href}).catch(function () {});
  });
})();
)js";

// The protocols, as URL.protocol gives them, of the schemes the system
// handler gets: ["http:", "https:", ...].
std::string scheme_list() {
  std::string list = "[";
  for (std::string_view scheme : SYSTEM_HANDLER_SCHEMES) {
    // The comma goes before every scheme but the first: while the list holds only "[" its size is
    // 1.
    if (list.size() > 1) list += ", ";
    list += "\"" + std::string(scheme) + ":\"";
  }
  return list + "]";
}

}  // namespace

const std::string& link_click_script() {
  // The pieces must join in this order: SCRIPT_HEAD stops at "var invoke = ", and SCRIPT_SCHEMES
  // opens with the semicolon that ends that statement.
  static const std::string script = std::string(SCRIPT_HEAD) + PAGE_INVOKE_FUNCTION +
                                    SCRIPT_SCHEMES + scheme_list() + SCRIPT_BODY;
  return script;
}

}  // namespace ws::gtk
