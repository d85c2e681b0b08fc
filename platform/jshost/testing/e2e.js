// Driven by the host test through velto_jshost_runner, as the program's end-to-end tests are.
const runner = NativeModules.VeltoRunner;
console.log('echo', runner.echo('hello'), runner.platform);
console.warn('to standard error');
const emitter = new NativeEventEmitter(runner);
const subscription = emitter.addListener('onEcho', (body) => console.log('event', body.text));
runner.echoLater('later')
  .then((text) => {
    console.log('resolved', text);
    subscription.remove();
    return runner.fail('ERR_ASKED');
  })
  .catch((error) => {
    console.log('rejected', error.code, error.message);
    setTimeout(() => __platform.exit(7), 10);
  });
