// What a zip's records are, for the page's zip reader and zip writer alike:
// their signatures, their sizes before the names and extra fields, and the
// marks and values inside them.

export const signatures = { localHeader: 0x04034b50, directoryEntry: 0x02014b50, zip64End: 0x06064b50,
  zip64Locator: 0x07064b50, endRecord: 0x06054b50 };
export const sizes = { localHeader: 30, directoryEntry: 46, zip64End: 56, zip64Locator: 20, endRecord: 22 };
// A 16- or 32-bit field this full points to the 64-bit extension.
export const full16 = 0xffff;
export const full32 = 0xffffffff;
export const zip64Tag = 0x0001;
// Info-ZIP's Unicode Path field: version 1, the CRC-32 of the header's name, the name in UTF-8.
export const unicodePathTag = 0x7075;
export const flags = { encrypted: 0x1, utf8Name: 0x800 };
export const methods = { stored: 0, deflated: 8 };
