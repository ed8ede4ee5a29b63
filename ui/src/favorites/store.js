import { defineStore } from 'pinia'
import { ref, toRaw } from 'vue'
import { DEFAULT_CONNECTION_COLOR } from '@/connectors'
import { showError, showSuccess } from '@/shell/snack'
import { readFavoritesFile, writeFavoritesFile } from './profileFile'


export function newProfile() {
  return {
    id: null,
    name: '',
    color: DEFAULT_CONNECTION_COLOR,
    canSsh: true,
    useSsh: false,
    sshOpts: { user: '', host: '', port: 22, password: '', keyfile: null },
    driverName: null,
    driverOpts: {},
  }
}

// Older files named profiles by `label` or `title`. The list prefers `label`, while a connection's
// own name (Connector's `name`, which titles the window) prefers `title`: two rules on purpose,
// so they are kept apart.
export function getFavoriteName(profile) {
  return profile.name ?? profile.label ?? profile.title
}

function uuid() {
  return globalThis.crypto.randomUUID()
}

// The entry itself when the list holds it, else the entry with its id: a change made on
// one list may be applied to a list read from the file again, which holds other objects.
function indexOfEntry(list, profile) {
  const raw = toRaw(profile)
  const at = list.findIndex((entry) => toRaw(entry) === raw)
  if (at >= 0 || profile.id === null || profile.id === undefined) return at
  return list.findIndex((entry) => entry.id === profile.id)
}

function ignore() {}

export const useFavoritesStore = defineStore('favorites', () => {
  const selection = ref(newProfile())
  const favorites = ref([])

  // The file is only ever written from a list that came from it, so a read that failed can
  // never turn into a write that wipes the profiles the file holds. `fromFile`: `favorites` is
  // the list of this page's last successful read (with the page's own changes since); false
  // until a read succeeds and again after one fails. A change made while it is false, or while
  // a read is in flight, waits in `pending` and is applied to the next list read from the file.
  let fromFile = false
  let pending = []
  let reading = null // settles, never rejects, when the read in flight is done

  async function takeFileList(options) {
    while (reading) await reading
    const read = readFavoritesFile(options)
    reading = read.then(ignore, ignore)
    try {
      const list = await read
      favorites.value = pending.reduce((changed, change) => change(changed), list)
      pending = []
      fromFile = true
    } catch (error) {
      fromFile = false
      throw error
    } finally {
      reading = null
    }
  }

  // Applies `change` to the list in memory at once, then writes the file. Reports its own
  // failures and answers whether the file was written.
  async function commit(change) {
    favorites.value = change(favorites.value)
    if (!fromFile || reading) pending.push(change)
    while (reading) await reading
    if (!fromFile) {
      try {
        // An empty file holds nothing to lose: the write may replace it.
        await takeFileList({ emptyHoldsNothing: true })
      } catch (error) {
        showError(`The profile file could not be read and was left as it was: ${String(error)}`)
        return false
      }
    }
    try {
      await writeFavoritesFile(favorites.value)
      return true
    } catch (error) {
      // A failed write after a duplicate or delete is reported too: the list in
      // memory keeps the change, and the user should know the file did not.
      showError(String(error))
      return false
    }
  }

  function setDefaultSelection() {
    selection.value = newProfile()
  }

  function setSelection(profile) {
    if (profile.driverName === 'SQLite') profile.canSsh = false
    selection.value = profile
  }

  async function loadFavorites() {
    try {
      await takeFileList()
    } catch (error) {
      showError(error)
    }
  }

  async function saveFavorite(profile) {
    let change
    if (profile.id !== null && profile.id !== undefined) {
      const copy = { ...profile }
      change = (list) => list.map((entry) => (entry.id === copy.id ? copy : entry))
    } else {
      const saved = { ...profile, id: uuid() }
      change = (list) => [...list, saved]
      selection.value = saved
    }
    if (await commit(change)) showSuccess('Saved')
  }

  async function dupeFavorite(profile) {
    const copy = { ...profile, id: uuid(), name: `${getFavoriteName(profile) ?? ''} - Copy` }
    if (profile.sshOpts) copy.sshOpts = { ...profile.sshOpts }
    if (profile.driverOpts) copy.driverOpts = { ...profile.driverOpts }
    await commit((list) => {
      const at = indexOfEntry(list, profile)
      const next = [...list]
      next.splice(at < 0 ? next.length : at + 1, 0, copy)
      return next
    })
  }

  async function deleteFavorite(profile) {
    if (selection.value.id === profile.id) setDefaultSelection()
    await commit((list) => {
      const at = indexOfEntry(list, profile)
      return at < 0 ? list : list.filter((_, i) => i !== at)
    })
  }

  return {
    selection,
    favorites,
    loadFavorites,
    saveFavorite,
    setDefaultSelection,
    setSelection,
    dupeFavorite,
    deleteFavorite,
    getFavoriteName,
  }
})
