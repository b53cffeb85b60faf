/*
 * Holds a service's HTML pages as string literals compiled into the program and hands them out as
 * views, without copying or building text per request. A path is looked up in one constant table;
 * the slow and not-found pages stay outside it and have accessors of their own, so the caller
 * decides when to send them. Nothing here changes at run time, so no call order or locking is
 * needed.
 */
#include "pages.h"

#include <algorithm>
#include <array>

namespace standin::pages {

namespace {

// Titles and link targets repeat the constants of pages.h; the tests compare
// against those constants, so a page edited out of step with them shows up.
constexpr std::string_view kDashboard = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>Dashboard</title></head>
<body>
<h1>Dashboard</h1>
<ul>
<li><a id="foreign" href="https://elsewhere.example/gallery">A gallery elsewhere</a></li>
<li><a id="subpath" href="/titled">Another page of this service</a></li>
<li><a id="mailto" href="mailto:studio@elsewhere.example">Write to the studio</a></li>
<li><a id="blank" href="/titled" target="_blank">The same page in a new window</a></li>
</ul>
</body></html>
)html";

constexpr std::string_view kTitled = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>Stand-in titled page 7c1e</title></head>
<body><p>A page with a title of its own.</p></body></html>
)html";

// Both preventDefault() and returnValue ask for the leave prompt, since engines have differed in
// which they honour. Many engines prompt only after the user has interacted with the page.
constexpr std::string_view kBeforeUnload = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>Unsaved changes</title></head>
<body>
<p>This page asks before it is left.</p>
<textarea id="draft">draft</textarea>
<script>
window.addEventListener('beforeunload', (event) => {
  event.preventDefault();
  event.returnValue = '';
  return '';
});
</script>
</body></html>
)html";

// Only messages from the page's own origin change the title; the child's greeting turns it into
// "Child said: hello from the child".
constexpr std::string_view kPopupOpener = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>Popup opener</title></head>
<body>
<button id="open" onclick="openChild()">Open the child window</button>
<script>
function openChild() {
  return window.open('/popup-child', 'popup-child', 'width=420,height=300');
}
window.addEventListener('message', (event) => {
  if (event.origin === window.location.origin) document.title = 'Child said: ' + event.data;
});
</script>
</body></html>
)html";

// The child waits a moment before closing so that its window can be seen open.
constexpr std::string_view kPopupChild = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>Popup child</title></head>
<body>
<p>The child window.</p>
<script>
window.addEventListener('load', () => {
  if (window.opener) window.opener.postMessage('hello from the child', window.location.origin);
  setTimeout(() => window.close(), 250);
});
</script>
</body></html>
)html";

constexpr std::string_view kSlow = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>Slow page</title></head>
<body><p>This page took its time.</p></body></html>
)html";

constexpr std::string_view kNotFound = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>Not found</title></head>
<body><p>No such page.</p></body></html>
)html";

struct FixedPage {
  std::string_view path;
  std::string_view html;
};

// The array's size is deduced from the entries, so a new page needs only a line here. Paths should
// stay distinct: the search stops at the first match.
constexpr std::array kFixedPages{
    FixedPage{"/dashboard", kDashboard},
    FixedPage{"/titled", kTitled},
    FixedPage{"/beforeunload", kBeforeUnload},
    FixedPage{"/popup-opener", kPopupOpener},
    FixedPage{"/popup-child", kPopupChild},
};

}  // namespace

// The match is exact: "/titled" finds its page, while "/titled/" or "/titled?x=1" gives nullopt.
// The returned view points into a literal and stays valid for the program's life.
std::optional<std::string_view> fixed_page(std::string_view path) {
  const auto it = std::ranges::find(kFixedPages, path, &FixedPage::path);
  if (it == kFixedPages.end()) return std::nullopt;
  return it->html;
}

std::string_view slow_page() { return kSlow; }
std::string_view not_found_page() { return kNotFound; }

}  // namespace standin::pages
