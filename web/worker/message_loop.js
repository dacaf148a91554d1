// The message loop of every worker of the page. A request is
// { id, type, ...fields }; its answer is { id, result } or
// { id, error: { name, message } }, and a result's `transfer` lists the
// buffers to hand over. A worker reads a chosen file by asking the page for
// a range of it, { read: { id, file, start, end } }, answered by
// { readId, bytes } or { readId, error }: WebKit reads no chosen file in a
// worker of a page opened from disk.

export function serveRole(makeRole) {
  const reads = new Map();
  let nextRead = 0;

  // The bytes of [start, end) of the chosen file `file` (a key the page gave).
  const readRange = (file, start, end) => new Promise((resolve, reject) => {
    const id = nextRead;
    nextRead += 1;
    reads.set(id, { resolve, reject });
    self.postMessage({ read: { id, file, start, end } });
  });

  const role = makeRole({ readRange });
  self.postMessage({ ready: true }); // the page may let go of this code's URL

  self.onmessage = async ({ data }) => {
    if (data.readId !== undefined) {
      const { resolve, reject } = reads.get(data.readId);
      reads.delete(data.readId);
      if (data.error) reject(Object.assign(new Error(data.error.message), { name: data.error.name }));
      else resolve(new Uint8Array(data.bytes));
      return;
    }
    try {
      const { transfer = [], ...result } = await role[data.type](data);
      self.postMessage({ id: data.id, result }, transfer);
    } catch (error) {
      self.postMessage({ id: data.id, error: { name: error.name, message: error.message } });
    }
  };
}
