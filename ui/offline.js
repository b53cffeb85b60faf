// The button of the offline page (Retry) and of the crash page (Reload) goes back to the
// address the shell put in `retry`, and only to a web address: the query is text anyone can
// write into this page's URL.
(function () {
  "use strict";

  var retry = new URLSearchParams(window.location.search).get("retry") || "";
  var isWebAddress = retry.indexOf("http://") === 0 || retry.indexOf("https://") === 0;

  document.getElementById("retry").addEventListener("click", function () {
    if (isWebAddress) window.location.href = retry;
  });
})();
