// How the page draws: elements made with their attributes, and, while a
// batch runs, changes drawn at most four times a second rather than once for
// each DOL: every frame costs the browser its compositing, which took WebKit
// on two cores a core's third (drawn in software there). What comes after a
// pause is drawn at once.

const drawEvery = 250; // ms
let batchRunning = false;
let toDraw = [];
let drawTimer = null;
let lastDrawn = -Infinity;

export function element(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
  node.append(...children);
  return node;
}

// Draws what waits, now.
export function drawNow() {
  clearTimeout(drawTimer);
  drawTimer = null;
  const draws = toDraw;
  toDraw = [];
  if (draws.length > 0) lastDrawn = performance.now();
  draws.forEach((draw) => draw());
}

// Draws at once, or with the next frame of a batch.
export function drawSoon(draw) {
  if (!batchRunning) {
    draw();
    return;
  }
  toDraw.push(draw);
  drawTimer ??= setTimeout(drawNow, Math.max(0, lastDrawn + drawEvery - performance.now()));
}

// While a batch runs, its drawing waits for the next frame.
export function drawingBatch(running) {
  drawNow();
  batchRunning = running;
}
