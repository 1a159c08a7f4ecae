// The page: picks the file (picker, drop, or ?file=PATH), starts a fresh
// worker for each run, puts the frames the worker sends on the canvas, and
// passes on every key that is not the browser's own (with Ctrl, Alt or Meta).
"use strict";

(function () {
  var canvas = document.getElementById("screen");
  var context = canvas.getContext("2d");
  var consoleArea = document.getElementById("console");
  var statusLine = document.getElementById("status");
  var picker = document.getElementById("file");
  var worker = null;
  var running = false;
  var frames = 0;
  var timing = { started: 0, firstFrame: null, keyDown: null, keyToFrame: [] };
  window.tirvelTiming = timing;

  // The canvas in device pixels, so that every screen pixel is whole ones.
  function deviceSize() {
    var ratio = window.devicePixelRatio || 1;
    var rect = canvas.getBoundingClientRect();
    return { width: Math.max(1, Math.round(rect.width * ratio)), height: Math.max(1, Math.round(rect.height * ratio)) };
  }

  function fitCanvas() {
    var size = deviceSize();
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

  function start(file, name) {
    if (worker) { worker.terminate(); }
    consoleArea.textContent = "";
    statusLine.textContent = name === null ? "" : name;
    fitCanvas();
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
      } else if (m.type === "text") {
        consoleArea.textContent += m.text;
      } else if (m.type === "exit") {
        running = false;
        window.tirvelExit = m.status;
        statusLine.textContent = "The run ended with status " + m.status + ". Open another file.";
        picker.value = "";
        picker.focus();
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
    worker.postMessage({ type: "start", file: file, name: name, width: canvas.width, height: canvas.height });
    canvas.focus();
    setTimeout(function () { if (!spare) { spare = new Worker("worker.js"); } }, 0);
  }
  window.tirvelAskMemory = function () { if (worker) { worker.postMessage({ type: "memory" }); } };
  window.tirvelPageHeap = function () { return performance.memory ? performance.memory.usedJSHeapSize : 0; };

  window.addEventListener("keydown", function (e) {
    if (!running || e.ctrlKey || e.altKey || e.metaKey || e.target === picker) { return; }
    e.preventDefault();
    timing.keyDown = performance.now();
    worker.postMessage({ type: "key", code: e.code, key: e.key, shift: e.shiftKey });
  });

  window.addEventListener("resize", function () {
    if (fitCanvas() && worker && running) {
      worker.postMessage({ type: "resize", width: canvas.width, height: canvas.height });
    }
  });

  picker.addEventListener("change", function () {
    if (picker.files.length > 0) { start(picker.files[0], picker.files[0].name); }
  });

  document.body.addEventListener("dragover", function (e) { e.preventDefault(); document.body.classList.add("dragging"); });
  document.body.addEventListener("dragleave", function () { document.body.classList.remove("dragging"); });
  document.body.addEventListener("drop", function (e) {
    e.preventDefault();
    document.body.classList.remove("dragging");
    if (e.dataTransfer.files.length > 0) { start(e.dataTransfer.files[0], e.dataTransfer.files[0].name); }
  });

  // ?file=PATH: a file of this site (another origin's is refused), named by
  // the last segment of its path, without query or fragment. One that cannot
  // be fetched, or that is a page (a directory's listing), is a file that
  // cannot be opened.
  var path = new URLSearchParams(location.search).get("file");
  if (path !== null) {
    var url = null;
    try { url = new URL(path, location.href); } catch (e) { url = null; }
    var name = url ? url.pathname.split("/").pop() : path;
    try { name = decodeURIComponent(name); } catch (e) { /* kept as written */ }
    if (!url || url.origin !== location.origin) {
      start(null, name);
    } else {
      fetch(url.href).then(function (response) {
        var type = response.headers.get("Content-Type") || "";
        if (!response.ok || /^text\/html/i.test(type)) { throw new Error(response.status); }
        return response.blob();
      }).then(function (blob) {
        start(new File([blob], name), name);
      }, function () {
        start(null, name);
      });
    }
  } else {
    start(null, null);  // no file: the usage text, and a key
  }
})();
