// A Blob let go keeps its bytes in the browser until the page or worker
// that held it collects its garbage, and Chromium's collector counts a Blob
// as next to nothing: a page that lets a zip part go after another would
// keep them all until it collects for some other reason (a batch of 1,000
// ROMs held all of its 2.7 GB of parts). An ArrayBuffer of the same size,
// let go at once, is counted at its size, so the collector runs soon and
// takes the Blobs with it; its memory is never touched, so costs no time.
export function weighLetGo(size) {
  if (size > 0) new Uint8Array(size)[0] = 0;
}
