// The entry module: console forwarding first, then the application, rendered into #root.
import './shell/forwardConsole';
import '@fontsource/noto-sans-sc/300.css';
import '@fontsource/noto-sans-sc/400.css';
import '@fontsource/noto-sans-sc/500.css';
import '@fontsource/noto-sans-sc/600.css';
import './styles/index.css';
import './styles/session.css';
import { render } from 'solid-js/web';
import { App } from './app/App';
import { kRootElementNotFound } from './texts';

const root = document.getElementById('root');
if (!root) throw new Error(kRootElementNotFound);
render(() => <App />, root);
