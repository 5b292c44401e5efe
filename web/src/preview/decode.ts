// Decoding a file for the code viewer: UTF-16 by its byte-order mark, else UTF-8 with replacement;
// binary and badly encoded files are refused rather than shown as noise.

export type DecodedText = { ok: true; text: string } | { ok: false; reason: 'binary file' | 'unsupported encoding' };

const kBinaryProbeBytes = 8192;

export function decodeCodeText(bytes: Uint8Array): DecodedText {
  let text: string;
  if (bytes[0] === 0xff && bytes[1] === 0xfe) text = new TextDecoder('utf-16le').decode(bytes.subarray(2));
  else if (bytes[0] === 0xfe && bytes[1] === 0xff) text = new TextDecoder('utf-16be').decode(bytes.subarray(2));
  else {
    if (bytes.subarray(0, kBinaryProbeBytes).includes(0)) return { ok: false, reason: 'binary file' };
    text = new TextDecoder('utf-8', { ignoreBOM: false }).decode(bytes);
  }
  let replaced = 0;
  for (let i = 0; i < text.length; i++) if (text.charCodeAt(i) === 0xfffd) replaced++;
  // The length is counted in UTF-16 units, as the string holds it.
  if (replaced > Math.max(8, text.length * 0.01)) return { ok: false, reason: 'unsupported encoding' };
  return { ok: true, text };
}
