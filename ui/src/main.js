import './shell/polyfillsFirst'
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import { createVuetify } from 'vuetify'
import * as components from 'vuetify/components'
import * as directives from 'vuetify/directives'
import { aliases, mdi } from 'vuetify/iconsets/mdi'
import 'vuetify/styles'
import '@mdi/font/css/materialdesignicons.css'
import './shell/styles.css'
import './shell/ace'
import { readPlatform } from './shell/platform'
import { createShortcuts, installKeyHandler, shortcuts } from './shell/shortcuts'
import { resetSnack } from './shell/snack'
import { chooseTheme } from './shell/theme'
import { closeWindow } from './shell/window'
import App from './App.vue'

const isMacOS = readPlatform()
installKeyHandler(document)
createShortcuts(isMacOS)
resetSnack()
shortcuts.closeWindow.register(closeWindow)

const vuetify = createVuetify({
  components,
  directives,
  icons: { defaultSet: 'mdi', aliases, sets: { mdi } },
  theme: { defaultTheme: chooseTheme(window) },
  defaults: {
    VRow: { dense: true },
    VBtn: { density: 'default', rounded: true },
  },
})

const pinia = createPinia()
createApp(App).use(pinia).use(vuetify).mount('#app')
