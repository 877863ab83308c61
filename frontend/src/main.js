// The panel's entry module: the page's application starts here.
import { TEXTS } from './texts.js';

export { TEXTS };
