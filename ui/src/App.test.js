import { beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'

vi.mock('@/bridge', () => ({
  invoke: vi.fn(),
  setWindowTitle: vi.fn(() => Promise.resolve(null)),
  destroyWindow: vi.fn(() => Promise.resolve(null)),
  openFileDialog: vi.fn(),
  fs: {},
  windowLabel: () => 'main',
  shellInfo: () => ({ platform: 'linux', label: 'main' }),
}))

vi.mock('@/connect/ConnectView.vue', async () => {
  const { defineComponent, h } = await import('vue')
  return {
    default: defineComponent({
      name: 'ConnectView',
      emits: ['connect'],
      setup: (_, { emit }) => () =>
        h('button', { id: 'fake-connect', onClick: () => emit('connect', { name: '' }) }, 'c'),
    }),
  }
})
vi.mock('@/workspace/ActionView.vue', async () => {
  const { defineComponent, h } = await import('vue')
  return {
    default: defineComponent({
      name: 'ActionView',
      props: ['connector'],
      emits: ['disconnect'],
      setup: (_, { emit }) => () =>
        h('button', { id: 'fake-disconnect', onClick: () => emit('disconnect') }, 'd'),
    }),
  }
})

import { setWindowTitle } from '@/bridge'
import { mountWithKit } from '../test/kit'
import App from './App.vue'

beforeEach(() => {
  vi.mocked(setWindowTitle).mockClear()
})

describe('App', () => {
  it('switches views and keeps the window title', async () => {
    const wrapper = mountWithKit(App)
    await nextTick()
    expect(setWindowTitle).toHaveBeenLastCalledWith('New Connection')
    expect(wrapper.find('#fake-connect').exists()).toBe(true)

    await wrapper.find('#fake-connect').trigger('click')
    expect(setWindowTitle).toHaveBeenLastCalledWith('')
    expect(wrapper.find('#fake-disconnect').exists()).toBe(true)

    await wrapper.find('#fake-disconnect').trigger('click')
    expect(setWindowTitle).toHaveBeenLastCalledWith('New Connection')
    expect(wrapper.find('#fake-connect').exists()).toBe(true)
    wrapper.unmount()
  })
})
