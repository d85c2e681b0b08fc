// A small UI bundle for the browser program: it looks at the native modules the UI gets, prints
// what it finds and ends the run. Start it with scripts/run, or with
//   UI_BUNDLE=examples/launch.js build/dev/Velto.app/Contents/MacOS/Velto
const names = Object.keys(NativeModules).sort();
console.log(`velto example: ${names.length} native modules`);
for (const name of names) {
  const module = NativeModules[name];
  const functions = Object.keys(module).filter((key) => typeof module[key] === 'function' &&
    key !== 'addListener' && key !== 'removeListeners');
  console.log(`  ${name}${functions.length ? ': ' + functions.join(', ') : ''}`);
}

// The modules that come with the native-module framework are always there.
const expected = ['ModulesFetch', 'ModulesAsset', 'ModulesConstants', 'ModulesFileSystem',
  'ModulesFileSystemLegacy', 'ModulesFontLoader', 'ModulesFontUtils', 'ModulesKeepAwake'];
const missing = expected.filter((name) => !(name in NativeModules));
if (missing.length) {
  console.error(`velto example: missing modules ${missing.join(', ')}`);
  __platform.exit(1);
} else {
  setTimeout(() => {
    console.log('velto example: done');
    __platform.exit(0);
  }, 0);
}
