import { describe, expect, it } from 'vitest'
import { mountWithKit, settle } from '../../test/kit'
import SchemaSidebar from './SchemaSidebar.vue'

describe('SchemaSidebar', () => {
  it('hides the tables the filter rejects and keeps working on a broken pattern', async () => {
    const tables = ['orders', 'Orders', 'accounts', 'x(y']
    const wrapper = mountWithKit(SchemaSidebar, { props: { databases: null, tables } })
    const shown = () => wrapper.findAll('.li-table').filter((li) => li.isVisible()).map((li) => li.text())
    const filter = wrapper.find('.table-filter input')

    expect(wrapper.find('.v-autocomplete').classes()).toContain('v-input--disabled')
    expect(shown()).toEqual(tables)
    await filter.setValue('ord')
    expect(shown()).toEqual(['orders', 'Orders'])
    await filter.setValue('x(')
    expect(shown()).toEqual(['x(y'])
    await filter.setValue('^a')
    expect(shown()).toEqual(['accounts'])
    expect(wrapper.findAll('.li-table')).toHaveLength(4)

    await wrapper.setProps({ databases: ['main'] })
    await settle()
    expect(wrapper.find('.v-autocomplete').classes()).not.toContain('v-input--disabled')
    wrapper.unmount()
  })
})
