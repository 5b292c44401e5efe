import { render } from 'solid-js/web';

function App() {
  return <main>Dravnel</main>;
}

render(() => <App />, document.getElementById('root')!);
