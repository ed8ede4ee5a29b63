import { defineStore } from 'pinia'
import { ref, toRaw } from 'vue'
import { showError, showSuccess } from '@/shell/snack'
import { readFavoritesFile, writeFavoritesFile } from './profileFile'

export const DEFAULT_COLOR = '#4caf50'

export function newProfile() {
  return {
    id: null,
    name: '',
    color: DEFAULT_COLOR,
    canSsh: true,
    useSsh: false,
    sshOpts: { user: '', host: '', port: 22, password: '', keyfile: null },
    driverName: null,
    driverOpts: {},
  }
}

// Older files named profiles by `label` or `title`.
export function getFavoriteName(profile) {
  return profile.name ?? profile.label ?? profile.title
}

function uuid() {
  return globalThis.crypto.randomUUID()
}

function indexOfEntry(list, profile) {
  const raw = toRaw(profile)
  return list.findIndex((entry) => toRaw(entry) === raw)
}

export const useFavoritesStore = defineStore('favorites', () => {
  const selection = ref(newProfile())
  const favorites = ref([])

  function setDefaultSelection() {
    selection.value = newProfile()
  }

  function setSelection(profile) {
    if (profile.driverName === 'SQLite') profile.canSsh = false
    selection.value = profile
  }

  async function loadFavorites() {
    try {
      favorites.value = await readFavoritesFile()
    } catch (error) {
      showError(error)
    }
  }

  async function saveFavorite(profile) {
    if (profile.id !== null && profile.id !== undefined) {
      favorites.value = favorites.value.map((entry) =>
        entry.id === profile.id ? { ...profile } : entry,
      )
    } else {
      const saved = { ...profile, id: uuid() }
      favorites.value = [...favorites.value, saved]
      selection.value = favorites.value[favorites.value.length - 1]
    }
    try {
      await writeFavoritesFile(favorites.value)
      showSuccess('Saved')
    } catch (error) {
      showError(String(error))
    }
  }

  // A failed write after a duplicate or delete is reported too: the list in
  // memory keeps the change, and the user should know the file did not.
  async function writeQuietly() {
    try {
      await writeFavoritesFile(favorites.value)
    } catch (error) {
      showError(String(error))
    }
  }

  async function dupeFavorite(profile) {
    const copy = { ...profile, id: uuid(), name: `${getFavoriteName(profile) ?? ''} - Copy` }
    if (profile.sshOpts) copy.sshOpts = { ...profile.sshOpts }
    if (profile.driverOpts) copy.driverOpts = { ...profile.driverOpts }
    const list = [...favorites.value]
    const at = indexOfEntry(list, profile)
    list.splice(at < 0 ? list.length : at + 1, 0, copy)
    favorites.value = list
    await writeQuietly()
  }

  async function deleteFavorite(profile) {
    if (selection.value.id === profile.id) setDefaultSelection()
    const at = indexOfEntry(favorites.value, profile)
    if (at >= 0) favorites.value = favorites.value.filter((_, i) => i !== at)
    await writeQuietly()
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
