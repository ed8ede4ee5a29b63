import { markRaw, ref } from 'vue'

export const MAX_TABS = 20

/**
 * The query tabs of one workspace: records {id, title, component}, the active tab's id, and the counter that
 * numbers titles. The counter only goes up, so a closed tab's number is never reused.
 */
export function useTabs(component, newId = () => crypto.randomUUID()) {
  const tabs = ref([])
  const active = ref(null)
  let counter = 0

  function open() {
    if (tabs.value.length >= MAX_TABS) return
    counter += 1
    const tab = { id: newId(), title: `Query ${counter}`, component: markRaw(component) }
    tabs.value.push(tab)
    active.value = tab.id
  }

  function close(id) {
    const index = tabs.value.findIndex((t) => t.id === (id ?? active.value))
    if (index >= 0) {
      tabs.value.splice(index, 1)
      // The tab that slid into the closed one's place, else its predecessor; also when another tab was active.
      active.value = (tabs.value[index] ?? tabs.value[index - 1])?.id ?? null
    }
    if (tabs.value.length === 0) open()
  }

  function step(delta) {
    const count = tabs.value.length
    if (count === 0) return
    const index = tabs.value.findIndex((t) => t.id === active.value)
    active.value = tabs.value[(index + delta + count) % count].id
  }

  open()
  return { tabs, active, open, close, next: () => step(1), prev: () => step(-1) }
}
