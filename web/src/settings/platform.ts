// The desktop platform the page runs on, in the names the back end's permission answer uses.
export function hostPlatform(nav: Pick<Navigator, 'userAgent'> = navigator): 'macos' | 'windows' | 'linux' {
  if (/Mac OS X|Macintosh/.test(nav.userAgent)) return 'macos';
  if (/Windows/.test(nav.userAgent)) return 'windows';
  return 'linux';
}
