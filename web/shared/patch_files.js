// What the page takes as a patch: IPS and BPS, chosen beside the ROMs or
// inside the same archive, applied by the tool before the run.
export const patchExtensions = ['.ips', '.bps'];

export const isPatchName = (name) => patchExtensions.some((extension) => name.toLowerCase().endsWith(extension));
