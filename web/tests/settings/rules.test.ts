import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeBridge } from '../../src/bridge/fake';
import { avatarMediaType, clampOffset, kAvatarMaxBytes, readAvatarFile } from '../../src/settings/avatar';
import { visiblePermissionRows } from '../../src/settings/permissions';
import { activeSectionAt, kSectionIds } from '../../src/settings/sections';
import { combinationOf, keyCaps, type KeyPress } from '../../src/settings/shortcutKeys';
import { syncAutoStart } from '../../src/settings/systemSettings';
import { kAvatarReadFailed, kAvatarTooLarge, kAvatarUnsupported } from '../../src/settings/texts';

beforeEach(() => {
  for (const m of ['info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('key capture', () => {
  const press = (code: string, key: string, mods: string = ''): KeyPress => ({
    code,
    key,
    ctrlKey: mods.includes('c'),
    altKey: mods.includes('a'),
    shiftKey: mods.includes('s'),
    metaKey: mods.includes('m'),
  });
  const cases: [string, KeyPress, string | null][] = [
    ['Shift alone', press('ShiftLeft', 'Shift', 's'), null],
    ['Control alone', press('ControlLeft', 'Control', 'c'), null],
    ['Shift with A', press('KeyA', 'A', 's'), 'Shift+A'],
    ['every modifier with 1, in order', press('Digit1', '!', 'msac'), 'Control+Alt+Shift+Super+1'],
    ['A without modifier', press('KeyA', 'a'), null],
    ['F12', press('F12', 'F12', 'a'), 'Alt+F12'],
    ['bracket', press('BracketLeft', '[', 'c'), 'Control+['],
    ['backslash', press('Backslash', '\\', 'c'), 'Control+\\'],
    ['equal', press('Equal', '=', 'c'), 'Control+='],
    ['named key', press('ArrowUp', 'ArrowUp', 'ca'), 'Control+Alt+ArrowUp'],
    ['a key without a name', press('NumpadAdd', '+', 'c'), null],
    ['the layout does not matter', press('KeyQ', 'a', 'c'), 'Control+Q'],
  ];
  for (const [name, input, expected] of cases) it(name, () => expect(combinationOf(input)).toBe(expected));

  const caps: [string, string, string[]][] = [
    ['Control+Alt+Shift+Super+K', 'macos', ['⌃', '⌥', '⇧', '⌘', 'K']],
    ['Control+Alt+Shift+Super+K', 'linux', ['Ctrl', 'Alt', 'Shift', 'Win', 'K']],
    ['Alt+a', 'linux', ['Alt', 'A']],
    ['Control+\\', 'linux', ['Ctrl', '\\']],
    ['', 'linux', []],
  ];
  for (const [combination, platform, expected] of caps) {
    it(`caps of "${combination}" on ${platform}`, () => expect(keyCaps(combination, platform)).toEqual(expected));
  }
});

describe('section navigation', () => {
  const tops = kSectionIds.map((id, i) => ({ id, top: i * 400 }));
  const cases: [string, { scrollTop: number; scrollHeight: number; clientHeight: number }, string][] = [
    ['at the start', { scrollTop: 0, scrollHeight: 3000, clientHeight: 600 }, 'account'],
    ['a top exactly 60 px below the scroll position', { scrollTop: 340, scrollHeight: 3000, clientHeight: 600 }, 'points'],
    ['a top 61 px below', { scrollTop: 339, scrollHeight: 3000, clientHeight: 600 }, 'account'],
    ['within 1 px of the end', { scrollTop: 1599, scrollHeight: 2200, clientHeight: 600 }, 'permission'],
    ['2 px before the end', { scrollTop: 1598, scrollHeight: 2200, clientHeight: 600 }, 'contact'],
  ];
  for (const [name, metrics, expected] of cases) it(name, () => expect(activeSectionAt(tops, metrics)).toBe(expected));
  it('the first section when no top is reached', () =>
    expect(activeSectionAt(tops.map((t) => ({ ...t, top: t.top + 500 })), { scrollTop: 0, scrollHeight: 5000, clientHeight: 600 })).toBe('account'));
});

describe('permission rows', () => {
  const cases: [string, string[]][] = [
    ['macos', ['full_disk_access', 'automation', 'notification', 'location']],
    ['windows', ['notification', 'location']],
    ['linux', ['notification', 'location']],
    ['', []],
  ];
  for (const [platform, keys] of cases) {
    it(`on "${platform}"`, () => expect(visiblePermissionRows(platform).map((r) => r.key)).toEqual(keys));
  }
});

describe('avatar files', () => {
  const types: [string, string | null][] = [
    ['/a/b.PNG', 'image/png'],
    ['x.jpg', 'image/jpeg'],
    ['x.jpeg', 'image/jpeg'],
    ['x.svg', 'image/svg+xml'],
    ['x.ico', 'image/x-icon'],
    ['x.tif', 'image/tiff'],
    ['x.tiff', 'image/tiff'],
    ['x.bmp', 'image/bmp'],
    ['x.exe', null],
    ['/dir.png/file', null],
  ];
  for (const [path, type] of types) it(`the type of ${path}`, () => expect(avatarMediaType(path)).toBe(type));

  function disk(size: number, bytes = new Uint8Array([1, 2, 3]).buffer) {
    const fake = createFakeBridge();
    fake.answer('plugin:fs|stat', { size, isFile: true });
    fake.on('plugin:fs|read_file', () => bytes);
    return fake;
  }

  it('refuses a 6 MB picture before reading it', async () => {
    const fake = disk(6 * 1000 * 1000);
    await expect(readAvatarFile(fake.bridge, '/p/big.png')).rejects.toThrow(kAvatarTooLarge);
    expect(fake.callsOf('plugin:fs|read_file')).toEqual([]);
  });
  it('refuses a file that is no picture before touching it', async () => {
    const fake = disk(10);
    await expect(readAvatarFile(fake.bridge, '/p/notes.txt')).rejects.toThrow(kAvatarUnsupported);
    expect(fake.calls).toEqual([]);
  });
  it('refuses a file that grew past the limit while it was chosen', async () => {
    const fake = disk(10, new ArrayBuffer(kAvatarMaxBytes + 1));
    await expect(readAvatarFile(fake.bridge, '/p/grew.png')).rejects.toThrow(kAvatarTooLarge);
  });
  it('reads a picture of exactly 5 MiB as a data URL of its type', async () => {
    const fake = disk(kAvatarMaxBytes);
    expect(await readAvatarFile(fake.bridge, '/p/face.webp')).toBe('data:image/webp;base64,AQID');
  });
  it('a read failure is "读取图片失败"', async () => {
    const fake = createFakeBridge().answer('plugin:fs|stat', { size: 3 }).fail('plugin:fs|read_file', 'EACCES');
    await expect(readAvatarFile(fake.bridge, '/p/x.png')).rejects.toThrow(kAvatarReadFailed);
  });
});

describe('crop offset', () => {
  // A 400 × 200 picture covers the 200 px viewport at 400 × 200 (level 0) and 800 × 400 (level 4).
  const cases: [string, { x: number; y: number }, number, { x: number; y: number }][] = [
    ['level 0 leaves only the long side', { x: 500, y: 500 }, 0, { x: 100, y: 0 }],
    ['level 0, the other way', { x: -500, y: -500 }, 0, { x: -100, y: 0 }],
    ['level 4 widens both', { x: 500, y: -500 }, 4, { x: 300, y: -100 }],
    ['inside the bounds it stays', { x: 20, y: 0 }, 0, { x: 20, y: 0 }],
  ];
  for (const [name, offset, level, expected] of cases) it(name, () => expect(clampOffset(offset, 400, 200, level)).toEqual(expected));
  it('a zoom out re-applies the limit', () => {
    const far = clampOffset({ x: 300, y: 100 }, 400, 200, 4);
    expect(clampOffset(far, 400, 200, 0)).toEqual({ x: 100, y: 0 });
  });
});

describe('start at login follows the setting', () => {
  const cases: [boolean, boolean, string | null][] = [
    [true, true, null],
    [false, false, null],
    [true, false, 'autostart_enable'],
    [false, true, 'autostart_disable'],
  ];
  for (const [setting, registered, call] of cases) {
    it(`setting ${setting}, login item ${registered}`, async () => {
      const fake = createFakeBridge().answer('get_auto_start', setting).answer('autostart_is_enabled', registered).answer('autostart_enable', null).answer('autostart_disable', null);
      expect(await syncAutoStart(fake.bridge)).toBe(setting);
      const changes = fake.calls.map((c) => c.cmd).filter((cmd) => cmd === 'autostart_enable' || cmd === 'autostart_disable');
      expect(changes).toEqual(call ? [call] : []);
    });
  }
  it('a failed read is only logged and changes nothing', async () => {
    const fake = createFakeBridge().fail('get_auto_start', 'broken config');
    expect(await syncAutoStart(fake.bridge)).toBeNull();
    expect(console.error).toHaveBeenCalledWith('[SystemSection] Failed to sync autostart state:', expect.anything());
  });
});
