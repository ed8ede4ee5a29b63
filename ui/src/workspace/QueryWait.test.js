import { afterEach, describe, expect, it, vi } from 'vitest'
import { mountWithKit } from '../../test/kit'
import QueryWait from './QueryWait.vue'

afterEach(() => vi.useRealTimers())

describe('QueryWait', () => {
  it('counts the time since it was shown in 100 ms steps and stops when hidden', async () => {
    vi.useFakeTimers()
    const wrapper = mountWithKit(QueryWait, { props: { show: false } })
    expect(wrapper.find('.query-wait').exists()).toBe(false)
    const idle = vi.getTimerCount()

    await wrapper.setProps({ show: true })
    expect(vi.getTimerCount()).toBe(idle + 1)
    expect(wrapper.text()).toContain('Executing Query...')
    expect(wrapper.text()).toContain('Elapsed: 0ms')
    await vi.advanceTimersByTimeAsync(350)
    expect(wrapper.text()).toContain('Elapsed: 300ms')

    await wrapper.setProps({ show: false })
    expect(wrapper.find('.query-wait').exists()).toBe(false)
    expect(vi.getTimerCount()).toBe(idle)
    await wrapper.setProps({ show: true })
    expect(wrapper.text()).toContain('Elapsed: 0ms')
    wrapper.unmount()
    expect(vi.getTimerCount()).toBeLessThanOrEqual(idle)
  })
})
