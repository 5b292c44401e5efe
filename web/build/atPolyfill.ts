// The entry page's preparation script, inlined before any module runs: it gives arrays, strings and
// typed arrays an `at` method where the engine lacks one. Kept as written (an index is not
// truncated), so older and newer engines agree with what the interface was tested against.
export const kAtPolyfillSource = `(function () {
  'use strict';
  function at(index) {
    if (this === null || this === undefined) throw new TypeError('Cannot convert undefined or null to object');
    var length = this.length >>> 0;
    if (length === 0) return undefined;
    var n = Number(index);
    if (n !== n || n === 0) n = 0;
    if (n < 0) n = length + n;
    if (n < 0 || n > length - 1) return undefined;
    return this[n];
  }
  var root = typeof globalThis === 'object' ? globalThis : window;
  var names = ['Array', 'String', 'Int8Array', 'Uint8Array', 'Uint8ClampedArray', 'Int16Array', 'Uint16Array',
    'Int32Array', 'Uint32Array', 'Float32Array', 'Float64Array', 'BigInt64Array', 'BigUint64Array'];
  for (var i = 0; i < names.length; i++) {
    var type = root[names[i]];
    if (typeof type !== 'function' || !type.prototype) continue;
    if (Object.prototype.hasOwnProperty.call(type.prototype, 'at')) continue;
    Object.defineProperty(type.prototype, 'at', { value: at, writable: true, enumerable: false, configurable: true });
  }
})();`;
