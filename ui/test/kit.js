// Mount helpers for component tests: the kit set up as the page sets it up.
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createVuetify } from 'vuetify'
import * as components from 'vuetify/components'
import * as directives from 'vuetify/directives'
import { aliases, mdi } from 'vuetify/iconsets/mdi'

export function createKit() {
  return createVuetify({
    components,
    directives,
    icons: { defaultSet: 'mdi', aliases, sets: { mdi } },
    defaults: { VRow: { dense: true }, VBtn: { density: 'default', rounded: true } },
  })
}

export function mountWithKit(component, options = {}) {
  const pinia = options.pinia ?? createPinia()
  setActivePinia(pinia)
  return mount(component, {
    attachTo: document.body,
    ...options,
    global: { plugins: [createKit(), pinia], ...(options.global ?? {}) },
  })
}

// Wraps a component in <v-app>, which the kit's layout components need.
export function inApp(component) {
  return {
    components: { Inner: component },
    inheritAttrs: false,
    template: '<v-app><Inner v-bind="$attrs" /></v-app>',
  }
}

export async function settle(times = 5) {
  for (let i = 0; i < times; i++) await new Promise((resolve) => setTimeout(resolve, 0))
}
