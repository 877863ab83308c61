// The panel page's script: the data flow and the user interface, wired to the page's bridge,
// network, storage and document, then started. CT_SITE_ORIGIN is put in by the bundler.
/* global CT_SITE_ORIGIN */
import { createFlow } from './flow.js';
import { createUi } from './ui.js';

const flow = createFlow({
  bridge: window.__ctBridge,
  fetch: (url, init) => window.fetch(url, init),
  storage: () => window.localStorage,
  navigator: window.navigator,
  document,
  siteOrigin: CT_SITE_ORIGIN,
});
createUi(flow, document, window);
flow.boot();
