// Entry of the companion server; the host finds it through package.json's name.
import './companion/index.js';
