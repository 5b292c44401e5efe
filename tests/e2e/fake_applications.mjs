// Desktop applications in a private home's XDG folders, for the tests of "open with": each fake
// application is a desktop entry whose program appends every file it is given to a record file.
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';

export function write(file, content, mode = 0o644) {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, content);
  chmodSync(file, mode);
}

// A desktop entry whose program appends every file it gets to `record`.
export function fakeApplication(home, id, name, record) {
  const program = path.join(home, 'bin', `record-${id}`);
  write(program, `#!/bin/sh\nfor f in "$@"; do printf '%s\\n' "$f" >> '${record}'; done\n`, 0o755);
  const icon = path.join(home, 'icons', `${id}.png`);
  // A 1×1 PNG; the icon theme scales it to the drawn size.
  write(icon, Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64'));
  const entry = path.join(home, 'sys-data/applications', `${id}.desktop`);
  write(entry, `[Desktop Entry]\nType=Application\nName=${name}\nExec=${program} %F\nIcon=${icon}\nMimeType=text/plain;\n`);
  return entry;
}

/** Installs `id` as the only and default application for `mimeType` in the home's XDG folders. */
export function makeDefaultFor(home, id, mimeType) {
  write(path.join(home, 'sys-data/applications/mimeinfo.cache'), `[MIME Cache]\n${mimeType}=${id}.desktop;\n`);
  write(path.join(home, '.config/mimeapps.list'), `[Default Applications]\n${mimeType}=${id}.desktop;\n`);
}

/** The XDG data folders that hold the fake applications, before the system's. */
export const fakeApplicationDataDirs = (home) => `${path.join(home, 'sys-data')}:/usr/local/share:/usr/share`;
