// The page offline: its own files and the examples are kept at the first
// visit, and every request for them goes to the network first and to what
// was kept when there is none. Nothing else is kept (a file of the site
// can be gigabytes).
"use strict";

var CACHE = "tirvel-3";  // a new name for each release of the page: installed anew
var KEPT = ["./", "index.html", "page.js", "worker.js", "style.css", "tirvel.js", "tirvel.wasm",
            "manifest.webmanifest", "icon.svg", "icon-32.png", "icon-192.png", "icon-512.png",
            "examples/bell.sam", "examples/sweep.raw", "examples/DRUMLOOP.SAM"];

self.addEventListener("install", function (event) {
  event.waitUntil(caches.open(CACHE).then(function (cache) { return cache.addAll(KEPT); })
                    .then(function () { return self.skipWaiting(); }));
});

self.addEventListener("activate", function (event) {
  event.waitUntil(caches.keys().then(function (names) {
    return Promise.all(names.filter(function (n) { return n !== CACHE; }).map(function (n) { return caches.delete(n); }));
  }).then(function () { return self.clients.claim(); }));
});

function isKept(url) {
  var path = url.pathname.slice(new URL(self.registration.scope).pathname.length);
  return KEPT.indexOf(path === "" ? "./" : path) >= 0;
}

self.addEventListener("fetch", function (event) {
  var request = event.request;
  var url = new URL(request.url);
  if (url.origin !== location.origin || !isKept(url) || request.headers.has("Range")) { return; }
  event.respondWith(fetch(request).catch(function () {
    // Offline: the kept copy, whatever the query (?file=); a HEAD gets its
    // headers without Accept-Ranges, so that the page reads it whole.
    return caches.open(CACHE).then(function (cache) {
      return cache.match(request, { ignoreSearch: true, ignoreMethod: true });
    }).then(function (kept) {
      if (!kept) { return Response.error(); }
      if (request.method !== "HEAD") { return kept; }
      var headers = new Headers(kept.headers);
      headers.delete("Accept-Ranges");
      return new Response(null, { status: kept.status, headers: headers });
    });
  }));
});
