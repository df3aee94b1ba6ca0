// The window's shared view state. It changes only through the named actions below, so
// that every change to it can be found by name.
import { defineStore } from 'pinia'

export const useViewStore = defineStore('view', {
  state: () => ({
    isSidebarShow: false,
    isScreenMaskShow: false,
    /** True while a session check has run in this window within the last ten minutes. */
    isUserChecked: false,
  }),
  actions: {
    setSidebarShow(flag: boolean) {
      this.isSidebarShow = flag
    },
    showScreenMask() {
      this.isScreenMaskShow = true
    },
    hideScreenMask() {
      this.isScreenMaskShow = false
    },
    setUserChecked(flag: boolean) {
      this.isUserChecked = flag
    },
  },
})
