// The header bar above a tab's page. Every handler is attached here: the page's policy
// admits no inline script and no event-handler attributes.
(function () {
  "use strict";

  var COPY_TOOLTIP = "Copy Link (\u21e7\u2318C)";
  var COPIED_FOR_MS = 1500;

  var header = document.querySelector("header");
  var host = document.getElementById("host");
  var back = document.querySelector('[data-action="back"]');
  var forward = document.querySelector('[data-action="forward"]');
  var copyLink = document.querySelector('[data-action="copyLink"]');
  var restoreCopy = null;

  function sendAction(action) {
    var internals = window.__fwInternals;
    if (!internals) return;
    // The shell acts on its own; the answer carries nothing the header needs.
    internals.invoke("header_action", { action: action }).catch(function () {});
  }

  document.querySelectorAll("[data-action]").forEach(function (element) {
    element.addEventListener("click", function () {
      sendAction(element.getAttribute("data-action"));
    });
  });

  window.applyHeaderState = function (state) {
    host.textContent = state.host == null ? "" : String(state.host);
    host.title = state.url == null ? "" : String(state.url);
    back.disabled = state.canGoBack === false;
    forward.disabled = state.canGoForward === false;
    header.setAttribute("data-loading", String(state.loading));
  };

  window.confirmCopied = function () {
    copyLink.setAttribute("data-copied", "");
    copyLink.title = "Copied";
    if (restoreCopy !== null) clearTimeout(restoreCopy);
    restoreCopy = setTimeout(function () {
      restoreCopy = null;
      copyLink.removeAttribute("data-copied");
      copyLink.title = COPY_TOOLTIP;
    }, COPIED_FOR_MS);
  };

  document.documentElement.setAttribute("data-ui", "ready");
})();
