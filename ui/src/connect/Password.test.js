import { afterEach, describe, expect, it } from 'vitest'
import { nextTick, reactive, ref } from 'vue'
import { mountWithKit } from '../../test/kit'
import Password from './Password.vue'

let wrapper
afterEach(() => wrapper?.unmount())

// The field bound to a member of a record that can be swapped, as the form swaps profiles.
function mountField(first) {
  const record = ref(reactive(first))
  wrapper = mountWithKit({
    components: { Password },
    setup: () => ({ record }),
    template: '<Password v-model="record.password" label="MySQL Password" density="compact" variant="outlined" />',
  })
  return record
}

describe('password field', () => {
  it('edits the record and shows its text, never in the markup', async () => {
    const record = mountField({ password: 'stored secret' })
    const input = () => wrapper.find('input')
    const html = () => document.documentElement.outerHTML
    expect(input().element.value).toBe('stored secret')

    await input().setValue('typed secret')
    expect(record.value.password).toBe('typed secret')
    expect(html()).not.toContain('stored secret')
    expect(html()).not.toContain('typed secret')

    await wrapper.find('.mdi-eye-off').trigger('click')
    expect(input().attributes('type')).toBe('text')
    expect(input().element.value).toBe('typed secret')
    await wrapper.find('.mdi-eye').trigger('click')
    expect(input().attributes('type')).toBe('password')

    record.value = reactive({ password: 'other secret' })
    await nextTick()
    expect(input().element.value).toBe('other secret')
    expect(html()).not.toContain('other secret')
    record.value.password = ''
    await nextTick()
    expect(input().element.value).toBe('')
  })
})
