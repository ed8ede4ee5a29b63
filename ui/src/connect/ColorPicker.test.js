import { describe, expect, it } from 'vitest'
import { mountWithKit } from '../../test/kit'
import ColorPicker from './ColorPicker.vue'

describe('colour picker', () => {
  it('offers five swatch columns and reports the pick in upper case', async () => {
    const wrapper = mountWithKit(ColorPicker, { props: { modelValue: '#4caf50' } })
    const columns = wrapper.findAll('.v-color-picker-swatches__swatch')
    expect(columns.map((c) => c.findAll('.v-color-picker-swatches__color').length)).toEqual([9, 9, 9, 9, 2])
    expect(wrapper.find('.v-color-picker-canvas').exists()).toBe(false)
    expect(wrapper.find('.v-color-picker-edit').exists()).toBe(false)
    expect(wrapper.find('.v-color-picker-preview').exists()).toBe(false)
    // The current colour carries the check mark.
    expect(columns[0].findAll('.v-color-picker-swatches__color')[5].find('.v-icon').exists()).toBe(true)

    await columns[1].findAll('.v-color-picker-swatches__color')[0].trigger('click')
    expect(wrapper.emitted('update:modelValue').at(-1)).toEqual(['#C62828'])
    await columns[4].findAll('.v-color-picker-swatches__color')[1].trigger('click')
    expect(wrapper.emitted('update:modelValue').at(-1)).toEqual(['#FFFFFF'])
    wrapper.unmount()
  })
})
