// The page: picks the file (picker, drop, or ?file=PATH), starts a fresh
// worker for each run, puts the frames the worker sends on the canvas, and
// passes on every key that is not the browser's own (with Ctrl, Alt or Meta).
"use strict";

(function () {
  var canvas = document.getElementById("screen");
  var ring = document.getElementById("ring");
  var context = canvas.getContext("2d");
  var consoleArea = document.getElementById("console");
  var statusLine = document.getElementById("status");
  var picker = document.getElementById("file");
  var nextButton = document.getElementById("next");
  var escapeButton = document.getElementById("escape");
  var worker = null;
  var running = false;
  var frames = 0;
  var timing = { started: 0, firstFrame: null, keyDown: null, keyToFrame: [] };
  window.tirvelTiming = timing;

  // The canvas in device pixels, so that every screen pixel is whole ones:
  // the room the stage gives it, in whole device pixels as the browser lays
  // it out where it says (a box of 715.5 device rows at 125 % would
  // otherwise be rounded, and the picture resampled), and the canvas's CSS
  // size set from them, so that the browser shows it one to one.
  var stage = document.getElementById("stage");
  var stagePixels = null;
  // Layout counts in 64ths of a CSS pixel, so only every k-th device pixel
  // ends on a place it can hold exactly: k = 1 at a ratio of 1 or 2, 3 at 3,
  // 5 at 1.25, 9 at 2.25.
  function exactStepPixels(ratio) {
    for (var k = 1; k <= 64 * Math.ceil(ratio); k += 1) {
      var units = k * 64 / ratio;
      if (Math.abs(units - Math.round(units)) < 1e-6) { return k; }
    }
    return 1;
  }

  // The most whole device pixels, up to `most`, that layout holds exactly.
  function exactDevicePixels(most, ratio) {
    var step = exactStepPixels(ratio);
    return most >= step ? Math.floor(most / step) * step : Math.max(1, most);
  }

  // The canvas's place: the top left of the stage's content box moved on to
  // the next place that is a whole device pixel layout can hold exactly (the
  // stage itself may begin between two), and its size from what is left.
  function placement() {
    var ratio = window.devicePixelRatio || 1;
    var border = stage.getBoundingClientRect();
    var style = getComputedStyle(stage);
    var padLeft = parseFloat(style.paddingLeft) || 0;
    var padTop = parseFloat(style.paddingTop) || 0;
    var rect = { left: border.left + padLeft, top: border.top + padTop,
                 width: border.width - padLeft - (parseFloat(style.paddingRight) || 0),
                 height: border.height - padTop - (parseFloat(style.paddingBottom) || 0) };
    var step = exactStepPixels(ratio) / ratio;  // in CSS pixels
    var left = rect.left + window.scrollX;
    var top = rect.top + window.scrollY;
    var dx = Math.ceil(left / step - 1e-6) * step - left;
    var dy = Math.ceil(top / step - 1e-6) * step - top;
    var room = stagePixels && dx < 1e-6 && dy < 1e-6 ? stagePixels
      : { width: Math.floor((rect.width - dx) * ratio + 1e-6), height: Math.floor((rect.height - dy) * ratio + 1e-6) };
    return { x: padLeft + dx, y: padTop + dy, width: exactDevicePixels(Math.max(1, room.width), ratio),
             height: exactDevicePixels(Math.max(1, room.height), ratio) };
  }

  // The focus ring's box, in the canvas's device pixels: the picture's,
  // the whole canvas's until there is one.
  var ringBox = { x: 0, y: 0, width: 1, height: 1 };
  function placeRing(x, y, width, height) {
    var ratio = window.devicePixelRatio || 1;
    ringBox = { x: x, y: y, width: width, height: height };
    ring.style.left = (parseFloat(canvas.style.left) || 0) + x / ratio + "px";
    ring.style.top = (parseFloat(canvas.style.top) || 0) + y / ratio + "px";
    ring.style.width = width / ratio + "px";
    ring.style.height = height / ratio + "px";
  }

  // A keyboard's user sees where the keys go; a phone's, who has none,
  // sees no ring on the picture the page gave the keys to at its start
  // (the browser counts a script's focus as a keyboard's when nothing was
  // touched yet).
  var keyboardUsed = false;
  window.addEventListener("keydown", function () { keyboardUsed = true; }, true);
  window.addEventListener("pointerdown", function () { keyboardUsed = false; }, true);
  function giveFocus(element) {
    element.focus(keyboardUsed ? undefined : { focusVisible: false });
  }

  function fitCanvas() {
    var size = placement();
    var ratio = window.devicePixelRatio || 1;
    canvas.style.left = size.x + "px";
    canvas.style.top = size.y + "px";
    canvas.style.width = size.width / ratio + "px";
    canvas.style.height = size.height / ratio + "px";
    if (canvas.width !== size.width || canvas.height !== size.height) {
      placeRing(0, 0, size.width, size.height);
    } else {
      placeRing(ringBox.x, ringBox.y, ringBox.width, ringBox.height);
    }
    if (canvas.width !== size.width || canvas.height !== size.height) {
      canvas.width = size.width;
      canvas.height = size.height;
      context.fillStyle = "#000";
      context.fillRect(0, 0, canvas.width, canvas.height);
      return true;
    }
    return false;
  }

  function show(frame) {
    if (canvas.width !== frame.canvasWidth || canvas.height !== frame.canvasHeight) {
      return;  // drawn for a size the page no longer has; the next one comes
    }
    // The box covers the same place each time; around it the canvas was
    // made black when it took its size.
    var image = new ImageData(new Uint8ClampedArray(frame.pixels), frame.width, frame.height);
    context.putImageData(image, frame.x, frame.y);
    placeRing(frame.x, frame.y, frame.width, frame.height);
    frames += 1;
    // For measuring: when each frame came, and how long after the key that
    // asked for it.
    var now = performance.now();
    window.tirvelFrames = frames;
    window.tirvelLastFrame = now;
    if (timing.firstFrame === null) { timing.firstFrame = now - timing.started; }
    if (timing.keyDown !== null) { timing.keyToFrame.push(now - timing.keyDown); timing.keyDown = null; }
  }

  // The next run's worker, started ahead so that a chosen file is shown at
  // once; it is still a fresh instance for every run.
  var spare = null;
  function spareWorker() {
    if (!spare) { spare = new Worker("worker.js"); }
    var w = spare;
    spare = null;
    return w;
  }

  // The screen at the end of the last run, and the worker that draws it
  // again at a new size: it runs no viewer, so every run still gets a
  // fresh one.
  var lastScreen = null;
  var redrawer = null;
  function redrawLast() {
    if (!lastScreen) { return; }
    if (!redrawer) {
      redrawer = new Worker("worker.js");
      redrawer.onmessage = function (e) { if (e.data.type === "frame" && !running) { show(e.data); } };
    }
    redrawer.postMessage({ type: "redraw", screen: lastScreen.slice(0), width: canvas.width, height: canvas.height });
  }

  // file: a File; link: { url, size, length } of a file of the site, read by
  // ranges when size is known (-1: read as one stream), length its length
  // where the server says it (-1 where not); neither: a file that
  // cannot be opened (or, without a name, no file at all).
  function start(file, name, link) {
    if (worker) { worker.terminate(); }
    lastScreen = null;
    consoleArea.textContent = "";
    statusLine.textContent = name === null ? "" : name;
    // A file's name labels the picture once the file is open and drawn; one
    // that cannot be opened leaves the label as it was.
    if (name === null) { canvas.setAttribute("aria-label", "the usage text: no sample file chosen"); }
    fitCanvas();
    placeRing(0, 0, canvas.width, canvas.height);
    context.fillStyle = "#000";
    context.fillRect(0, 0, canvas.width, canvas.height);
    timing.started = performance.now();
    timing.firstFrame = null;
    worker = spareWorker();
    running = true;
    window.tirvelExit = null;
    worker.onmessage = function (e) {
      var m = e.data;
      if (m.type === "frame") {
        show(m);
      } else if (m.type === "opened") {
        canvas.setAttribute("aria-label", "the waveform of " + name);
      } else if (m.type === "screen") {
        lastScreen = m.pixels;
      } else if (m.type === "text") {
        consoleArea.textContent += m.text;
      } else if (m.type === "exit") {
        running = false;
        window.tirvelExit = m.status;
        statusLine.textContent = "The run ended with status " + m.status + ". Open another file.";
        picker.value = "";
        giveFocus(picker);
      } else if (m.type === "failed") {
        running = false;
        statusLine.textContent = "The viewer failed: " + m.text;
      } else if (m.type === "memory") {
        window.tirvelMemory = m;
      }
    };
    worker.onerror = function (e) {
      running = false;
      statusLine.textContent = "The viewer failed: " + e.message;
      console.error("worker: " + e.message + " at " + e.filename + ":" + e.lineno);
    };
    worker.postMessage({ type: "start", file: file, name: name, url: link ? link.url : null,
                         size: link ? link.size : -1, length: link ? link.length : -1,
                         width: canvas.width, height: canvas.height });
    giveFocus(canvas);
    setTimeout(function () { if (!spare) { spare = new Worker("worker.js"); } }, 0);
  }
  window.tirvelAskMemory = function () { if (worker) { worker.postMessage({ type: "memory" }); } };
  window.tirvelPageHeap = function () { return performance.memory ? performance.memory.usedJSHeapSize : 0; };

  function sendKey(code, key, shift) {
    if (!running) { return; }
    timing.keyDown = performance.now();
    worker.postMessage({ type: "key", code: code, key: key, shift: shift });
  }

  // Keys go to the viewer while the picture (or nothing in particular) has
  // focus; links, buttons and the picker keep theirs, and Tab moves focus as
  // it does on any page, as the keys with Ctrl, Alt or Meta stay the browser's.
  window.addEventListener("keydown", function (e) {
    if (!running || e.ctrlKey || e.altKey || e.metaKey || e.key === "Tab") { return; }
    if (e.target !== canvas && e.target !== document.body) { return; }
    e.preventDefault();
    sendKey(e.code, e.key, e.shiftKey);
  });

  // A tap or a click on the picture is a key, the space bar's; the buttons
  // give the next page and Escape to a phone without a keyboard.
  canvas.addEventListener("click", function () {
    giveFocus(canvas);
    sendKey("Space", " ", false);
  });
  // A button acts, then the keys are the picture's again.
  nextButton.addEventListener("click", function () { sendKey("Space", " ", false); giveFocus(canvas); });
  escapeButton.addEventListener("click", function () { sendKey("Escape", "Escape", false); giveFocus(canvas); });

  function refit() {
    if (!fitCanvas()) { return; }
    if (worker && running) {
      worker.postMessage({ type: "resize", width: canvas.width, height: canvas.height });
    } else {
      redrawLast();
    }
  }
  window.addEventListener("resize", refit);
  // The stage's box changes with the text around it too (the status, the
  // console), not only with the window.
  if (window.ResizeObserver) {
    var observer = new ResizeObserver(function (entries) {
      var entry = entries[entries.length - 1];
      var box = entry.devicePixelContentBoxSize && entry.devicePixelContentBoxSize[0];
      // Trusted where it agrees with the CSS box at the pixel ratio (an
      // emulated phone reports CSS pixels there).
      var ratio = window.devicePixelRatio || 1;
      var css = entry.contentRect;
      stagePixels = null;
      if (box && Math.abs(box.inlineSize - css.width * ratio) <= 1 && Math.abs(box.blockSize - css.height * ratio) <= 1) {
        stagePixels = { width: Math.max(1, box.inlineSize), height: Math.max(1, box.blockSize) };
      }
      refit();
    });
    try {
      observer.observe(stage, { box: "device-pixel-content-box" });
    } catch (e) {
      observer.observe(stage);
    }
  }

  // Emptied once taken, so that choosing the same file again is a change
  // too, and a fresh run.
  picker.addEventListener("change", function () {
    if (picker.files.length > 0) {
      var file = picker.files[0];
      picker.value = "";
      startFile(file, false);
    }
  });
  // A dialog closed without a file leaves the keys where they were.
  picker.addEventListener("cancel", function () { if (running) { giveFocus(canvas); } });

  document.body.addEventListener("dragover", function (e) { e.preventDefault(); document.body.classList.add("dragging"); });
  document.body.addEventListener("dragleave", function () { document.body.classList.remove("dragging"); });
  document.body.addEventListener("drop", function (e) {
    e.preventDefault();
    document.body.classList.remove("dragging");
    var items = e.dataTransfer.items;
    var entry = items && items.length > 0 && items[0].webkitGetAsEntry ? items[0].webkitGetAsEntry() : null;
    if (e.dataTransfer.files.length > 0) { startFile(e.dataTransfer.files[0], !!(entry && entry.isDirectory)); }
  });

  // A directory (dropped, or handed over by a picker that lets one through)
  // is a file that cannot be opened, as on the command line: its File reads
  // fail, which the first byte's read finds out before the run.
  function startFile(file, isDirectory) {
    if (isDirectory) {
      start(null, file.name);
      return;
    }
    file.slice(0, 1).arrayBuffer().then(function () {
      start(file, file.name);
    }, function () {
      start(null, file.name);
    });
  }

  // A link's file: read by ranges where the server serves them (a HEAD says
  // so), else as one stream from its start (worker.js takes a short one of
  // known length whole); either way the first page comes at once and memory
  // stays flat whatever the size.
  function isPage(response) { return /^text\/html/i.test(response.headers.get("Content-Type") || ""); }
  function openLink(href, name) {
    fetch(href, { method: "HEAD" }).then(function (head) {
      if (!head.ok || isPage(head)) { throw new Error(head.status); }
      var size = Number(head.headers.get("Content-Length"));
      var known = head.headers.get("Content-Length") !== null && size >= 0 && isFinite(size);
      var ranged = head.headers.get("Accept-Ranges") === "bytes" && known;
      start(null, name, { url: href, size: ranged ? size : -1, length: known ? size : -1 });
    }).catch(function () {
      start(null, name);
    });
  }

  // Offline after the first visit, and installable.
  if ("serviceWorker" in navigator) {
    navigator.serviceWorker.register("sw.js").catch(function () { /* the page works without */ });
  }
  // Installed, the page opens the sample files the system hands it.
  if ("launchQueue" in window) {
    window.launchQueue.setConsumer(function (params) {
      if (params.files && params.files.length > 0) {
        params.files[0].getFile().then(function (file) { startFile(file, false); });
      }
    });
  }

  // ?file=PATH: a file of this site (another origin's is refused), named by
  // the last segment of its path, without query or fragment. One that cannot
  // be fetched, or that is a page (a directory's listing), is a file that
  // cannot be opened.
  var path = new URLSearchParams(location.search).get("file");
  if (path !== null) {
    var url = null;
    try { url = new URL(path, location.href); } catch (e) { url = null; }
    var name = url ? url.pathname.split("/").pop() : path;
    try { name = decodeURIComponent(name).replace(/\//g, "%2F"); } catch (e) { /* kept as written */ }
    if (!url || url.origin !== location.origin) {
      start(null, name);
    } else {
      openLink(url.href, name);
    }
  } else {
    start(null, null);  // no file: the usage text, and a key
  }
})();
