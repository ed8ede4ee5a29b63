import { destroyWindow, setWindowTitle } from '@/bridge'

// The page never waits for the window service and a failure changes nothing.
export function setTitle(title) {
  setWindowTitle(title).catch(() => {})
}

export function closeWindow() {
  destroyWindow().catch(() => {})
}
