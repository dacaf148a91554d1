// A module's WebAssembly as the page carries it: deflated, in base64 (see
// build/bundle.mjs), inflated here by the browser's own DecompressionStream.
export async function inflated(base64) {
  const deflated = Uint8Array.from(atob(base64), (character) => character.charCodeAt(0));
  const stream = new Response(deflated).body.pipeThrough(new DecompressionStream('deflate-raw'));
  return new Response(stream).arrayBuffer();
}

// What a module compiled by Emscripten takes to start from `wasmBinary`
// alone: it looks for no file of its own (a worker from a Blob has no folder to look in).
export const startedFrom = (wasmBinary) => ({ wasmBinary, locateFile: (name) => name });
