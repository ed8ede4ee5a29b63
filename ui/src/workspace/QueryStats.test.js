import { describe, expect, it } from 'vitest'
import { mountWithKit } from '../../test/kit'
import QueryStats from './QueryStats.vue'

describe('QueryStats', () => {
  it.each([
    [3, 12, ['Rows: 3', 'Query Time: 12.00ms']],
    [0, 0.125, ['Rows: 0', 'Query Time: 0.13ms']],
    [1, 1234.5678, ['Rows: 1', 'Query Time: 1234.57ms']],
    [null, 7, ['Query Time: 7.00ms']],
    [5, null, ['Rows: 5']],
    [null, null, []],
  ])('rows %j and time %j read %j', (numRows, elapsedMs, chips) => {
    const wrapper = mountWithKit(QueryStats, { props: { numRows, elapsedMs } })
    expect(wrapper.findAll('.v-chip').map((c) => c.text())).toEqual(chips)
    wrapper.unmount()
  })
})
