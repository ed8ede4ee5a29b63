// Imported first by main.js: module bodies run in import order, so the fill-ins are in place
// before any library's own start-up code could need them.
import { installPolyfills } from './polyfills'

installPolyfills()
