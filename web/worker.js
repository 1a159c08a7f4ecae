// The run itself, in a Web Worker: the compiled viewer with the chosen file
// mounted read-only (WORKERFS reads it lazily, a slice at a time), the
// page's keys and resizes queued for it, and its output sent to the page.
// The compiled script shares this global scope: our names start with tirvel.
"use strict";

var tirvelReady = false;
var tirvelOutput = [];
var tirvelDecoder = new TextDecoder();

function tirvelFlushOutput() {
  var text = tirvelDecoder.decode(new Uint8Array(tirvelOutput));
  tirvelOutput = [];
  postMessage({ type: "text", text: text });
}
var tirvelPending = null;
var tirvelPendingRedraw = null;

var Module = {
  noInitialRun: true,
  tirvelEvents: [],
  tirvelWaiter: null,
  tirvelCanvas: { width: 640, height: 480 },
  // Standard output byte by byte, sent on at the end of each write, lines or
  // not ("Press any key to exit." has no line feed).
  stdout: function (code) {
    tirvelOutput.push(code);
    if (tirvelOutput.length === 1) { Promise.resolve().then(tirvelFlushOutput); }
  },
  printErr: function (text) { console.error(text); },
  onExit: function (status) { postMessage({ type: "exit", status: status }); },
  onRuntimeInitialized: function () {
    tirvelReady = true;
    if (tirvelPending) { tirvelRun(tirvelPending); tirvelPending = null; }
    if (tirvelPendingRedraw) { tirvelPendingRedraw(); tirvelPendingRedraw = null; }
  },
};

// Resolves when an event is queued (at once if one is), or after ms when
// ms is not negative.
Module.tirvelNextEvent = function (ms) {
  return new Promise(function (resolve) {
    if (Module.tirvelEvents.length > 0) { resolve(); return; }
    Module.tirvelWaiter = resolve;
    if (ms >= 0) {
      setTimeout(function () {
        if (Module.tirvelWaiter === resolve) { Module.tirvelWaiter = null; resolve(); }
      }, ms);
    }
  });
};

function tirvelQueue(event) {
  Module.tirvelEvents.push(event);
  var waiter = Module.tirvelWaiter;
  if (waiter) { Module.tirvelWaiter = null; waiter(); }
}

// A file that stops being readable mid-run (deleted, rewritten, a dropped
// folder's entry gone) fails its next read as a failing disk does on the
// command line: the viewer takes that as the end of the data, keeps the page
// until a key and ends with status 0.
function tirvelReadOrFail(read) {
  return function (stream, buffer, offset, length, position) {
    try {
      return read(stream, buffer, offset, length, position);
    } catch (e) {
      if (e instanceof FS.ErrnoError) { throw e; }
      throw new FS.ErrnoError(29);  // EIO
    }
  };
}

// A file of the site, read where the viewer reads it: each read one ranged
// request of its own (the viewer reads 64 KiB at a time), nothing kept, so
// that a file of any size pages at flat memory. A request that fails is a
// failed read, which the viewer takes as the end of the data.
function tirvelMountRanged(url, name, size) {
  var node = FS.createFile("/input", name, {}, true, false);
  node.usedBytes = size;  // what stat says: the file's length
  var ops = {};
  Object.keys(node.stream_ops).forEach(function (k) { ops[k] = node.stream_ops[k]; });
  ops.read = function (stream, buffer, offset, length, position) {
    if (position >= size || length <= 0) { return 0; }
    var last = Math.min(size, position + length) - 1;
    var xhr = new XMLHttpRequest();
    xhr.open("GET", url, false);
    xhr.responseType = "arraybuffer";
    xhr.setRequestHeader("Range", "bytes=" + position + "-" + last);
    try {
      xhr.send(null);
    } catch (e) {
      throw new FS.ErrnoError(29);  // EIO
    }
    if (xhr.status !== 206 || !xhr.response) { throw new FS.ErrnoError(29); }
    // The bytes must be the ones asked for: a server that answers with
    // another range (every one from byte 0, say) gives a failing read.
    var data = new Uint8Array(xhr.response);
    var range = tirvelContentRange(xhr.getResponseHeader("Content-Range"));
    if (!range || range.first !== position || range.last > last || range.last - range.first + 1 !== data.length) {
      throw new FS.ErrnoError(29);
    }
    buffer.set(data, offset);
    return data.length;
  };
  node.stream_ops = ops;
}

// "bytes FIRST-LAST/SIZE" (SIZE may be *); null for anything else.
function tirvelContentRange(header) {
  var m = /^bytes (\d+)-(\d+)\/(\d+|\*)$/.exec((header || "").trim());
  if (!m) { return null; }
  var range = { first: Number(m[1]), last: Number(m[2]) };
  return range.first <= range.last ? range : null;
}

// A file of the site read as one stream: one request, its body read as the
// viewer reads, a chunk at a time (display/web/web.cpp opens it and takes
// the bytes), so that only the chunk in hand is kept.
var tirvelStream = null;

function tirvelStreamFrom(response) {
  tirvelStream.reader = response.body.getReader();
  tirvelStream.chunk = null;
  tirvelStream.at = 0;
}

function tirvelIsFile(response) {
  return !/^text\/html/i.test(response.headers.get("Content-Type") || "") && !!response.body;
}

// 0: the file cannot be opened; 1: its body is the stream; 2: it is read by
// ranges, mounted in /input. A server that said it serves ranges is asked
// for one first: one that answers with the whole body (200) gives the
// stream it sent; any other answer leaves the reads by ranges to find out.
async function tirvelStreamOpen() {
  var s = tirvelStream;
  try {
    if (s.size >= 0) {
      var probe = null;
      try {
        if (s.size > 0) { probe = await fetch(s.url, { cache: "no-store", headers: { Range: "bytes=0-0" } }); }
      } catch (e) {
        probe = null;
      }
      if (probe && probe.status === 200 && tirvelIsFile(probe)) {
        tirvelStreamFrom(probe);
        return 1;
      }
      if (probe && probe.body) { probe.body.cancel().catch(function () {}); }
      tirvelMountRanged(s.url, s.name, s.size);
      return 2;
    }
    if (s.length >= 0 && s.length <= tirvelWholeMost) { return await tirvelWholeOpen(s); }
    var response = await fetch(s.url, { cache: "no-store" });
    if (!response.ok || !tirvelIsFile(response)) { return 0; }
    tirvelStreamFrom(response);
    return 1;
  } catch (e) {
    return 0;
  }
}

// A body of a known length up to tirvelWholeMost is taken whole as it comes
// (by an XMLHttpRequest, its bytes as the characters of its text), because
// a fetch's body that fails loses what the browser had received of it and
// not yet handed over: a reset right after the bytes, or a body shorter than
// its Content-Length, would draw nothing. The request's text keeps every
// byte that came before the failure; a longer body is a fetch's stream,
// read as the pages need it.
var tirvelWholeMost = 16 << 20;
function tirvelWholeOpen(s) {
  return new Promise(function (resolve) {
    var xhr = new XMLHttpRequest();
    var decided = false;
    s.text = "";
    s.taken = 0;
    s.ended = null;
    s.waiter = null;
    function decide(opened) {
      if (!decided) { decided = true; resolve(opened); }
    }
    function wake() {
      var waiter = s.waiter;
      s.waiter = null;
      if (waiter) { waiter(); }
    }
    function came() {
      if (xhr.readyState >= 3 && xhr.status >= 200 && xhr.status < 300) { s.text = xhr.responseText; }
      wake();
    }
    xhr.onreadystatechange = function () {
      if (xhr.readyState === 2) {
        var type = xhr.getResponseHeader("Content-Type") || "";
        if (xhr.status < 200 || xhr.status >= 300 || /^text\/html/i.test(type)) {
          decide(0);
          xhr.abort();
          return;
        }
        decide(1);
      } else if (xhr.readyState === 3) {
        came();
      }
    };
    xhr.onprogress = came;
    xhr.onload = function () {
      came();
      s.ended = "done";
      decide(xhr.status >= 200 && xhr.status < 300 ? 1 : 0);
      wake();
    };
    xhr.onerror = xhr.onabort = xhr.ontimeout = function () {
      s.ended = "failed";
      decide(0);
      wake();
    };
    xhr.open("GET", s.url);
    xhr.overrideMimeType("text/plain; charset=x-user-defined");
    s.whole = xhr;
    xhr.send(null);
  });
}

async function tirvelWholeTake(size) {
  var s = tirvelStream;
  while (s.taken >= s.text.length) {
    if (s.ended === "done") { return null; }
    if (s.ended === "failed") { return undefined; }
    await new Promise(function (resolve) { s.waiter = resolve; });
  }
  var n = Math.min(size, s.text.length - s.taken);
  var bytes = new Uint8Array(n);
  for (var i = 0; i < n; i += 1) { bytes[i] = s.text.charCodeAt(s.taken + i) & 0xff; }
  s.taken += n;
  return bytes;
}

// Resolves to the next bytes (a Uint8Array, at most size long), null at the
// end of the body, or undefined when reading it failed.
async function tirvelStreamTake(size) {
  var s = tirvelStream;
  if (s.whole) { return tirvelWholeTake(size); }
  while (!s.chunk || s.at >= s.chunk.length) {
    var part;
    try {
      part = await s.reader.read();
    } catch (e) {
      return undefined;
    }
    if (part.done) { return null; }
    s.chunk = part.value;
    s.at = 0;
  }
  var n = Math.min(size, s.chunk.length - s.at);
  var bytes = s.chunk.subarray(s.at, s.at + n);
  s.at += n;
  return bytes;
}

function tirvelRun(start) {
  Module.tirvelCanvas = { width: start.width, height: start.height };
  var args = [];
  if (start.url) {
    // Opened by the viewer's own open of the file (web_fopen).
    tirvelStream = { url: start.url, name: start.name, size: start.size, length: start.length, whole: null };
    FS.mkdir("/input");
    FS.chdir("/input");
  } else if (start.file) {
    WORKERFS.stream_ops.read = tirvelReadOrFail(WORKERFS.stream_ops.read);
    FS.mkdir("/input");
    FS.mount(WORKERFS, { files: [start.file] }, "/input");
    FS.chdir("/input");
  }
  if (start.name !== null) { args.push(start.name); }
  postMessage({ type: "started" });
  try {
    callMain(args);
  } catch (e) {
    if (!(e instanceof ExitStatus) && e !== "unwind") {
      postMessage({ type: "failed", text: String(e && e.stack || e) });
    }
  }
}

onmessage = function (e) {
  var m = e.data;
  if (m.type === "start") {
    if (tirvelReady) { tirvelRun(m); } else { tirvelPending = m; }
  } else if (m.type === "redraw") {
    // A screen kept from an ended run, drawn at the canvas's new size.
    var redraw = function () {
      HEAPU8.set(new Uint8Array(m.screen), Module._tirvel_screen_address());
      Module._tirvel_redraw(m.width, m.height);
    };
    if (tirvelReady) { redraw(); } else { tirvelPendingRedraw = redraw; }
  } else if (m.type === "key" || m.type === "resize") {
    tirvelQueue(m);
  } else if (m.type === "memory") {
    var heap = self.performance && self.performance.memory ? self.performance.memory.usedJSHeapSize : 0;
    postMessage({ type: "memory", wasm: HEAPU8.length, heap: heap, keysTaken: Module.tirvelKeysTaken || 0,
                  queued: Module.tirvelEvents.length });
  }
};

// A failure to start (the WebAssembly refused, say) is shown on the page.
self.addEventListener("unhandledrejection", function (e) {
  // The end of a run, after an awaited key: Asyncify's promise ends in the
  // exit, which is no error to log.
  if (e.reason instanceof ExitStatus || e.reason === "unwind") { e.preventDefault(); return; }
  postMessage({ type: "failed", text: String(e.reason && e.reason.stack || e.reason) });
});

importScripts("tirvel.js");
