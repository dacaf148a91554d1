// Every problem that the page, its workers and the tool tell one another:
// { code, params, concerns }. The code stays the same from release to
// release, and its words, in every language, are the catalogues' message
// `problem.CODE` (page/messages/); `params` are the values that the words
// take (a name, a count, or another problem: the reason); `concerns` says
// what the problem spoils: 'rom' (that ROM's row alone), 'zip' (the zip
// being written) or 'batch'. The tool's own codes come from its C++
// (wasm/tool_api.cpp, wasm/intake_api.cpp).

export const problem = (code, params = {}, concerns = 'rom') => ({ code, params, concerns });

// A problem thrown where an answer is made, to become that answer.
export class ProblemError extends Error {
  constructor(told) {
    super(told.code);
    this.problem = told;
  }
}
export const fail = (code, params, concerns) => new ProblemError(problem(code, params, concerns));

// The problem that `error` is: its own, or an unforeseen one with the
// browser's own message as its reason (a DOMException, say).
export const problemOf = (error, concerns = 'batch') =>
  error?.problem ?? problem('worker-failed', { reason: error?.message ?? String(error) }, concerns);

// Whether `told` says that a chosen file is no longer as it was chosen.
export const isChange = (told) => told?.code === 'file-changed' || told?.code === 'file-changed-or-gone';
