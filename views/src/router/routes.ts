import type { RouteRecordRaw } from 'vue-router'

// Every route of the app. `active` marks which side-bar entry a route lights up;
// `sidebar` routes show the side bar; `keepAlive` views keep their own state when the
// user switches away and back.
export const routes: RouteRecordRaw[] = [
  { path: '/', redirect: '/image-ocr' },
  {
    path: '/image-ocr/:lang?',
    name: 'image-ocr',
    alias: [],
    component: () => import('@/screens/image_text/ImageTextView.vue'),
    meta: { active: 'home', keepAlive: true, sidebar: true },
  },
  {
    path: '/image-to-latex/:lang?',
    name: 'image-to-latex',
    component: () => import('@/screens/formula/FormulaView.vue'),
    meta: { active: 'latex', keepAlive: true, sidebar: true },
  },
  {
    path: '/image-to-excel/:lang?',
    name: 'image-to-excel',
    component: () => import('@/screens/table/TableView.vue'),
    meta: { active: 'excel', keepAlive: true, sidebar: true },
  },
  {
    path: '/settings',
    name: 'settings',
    component: () => import('@/screens/settings_view/SettingsView.vue'),
    meta: {},
  },
  { path: '/quick', name: 'quick', component: () => import('@/screens/quick/QuickView.vue'), meta: {} },
  {
    path: '/permissions',
    name: 'permissions',
    component: () => import('@/screens/permissions/PermissionsView.vue'),
    meta: {},
  },
  {
    path: '/login',
    name: 'login',
    component: () => import('@/screens/login/LoginView.vue'),
    props: (route) => ({ section: route.query.section, service: route.query.service }),
    meta: {},
  },
  // An address that names no view shows the entry view.
  { path: '/:unknown(.*)*', redirect: '/image-ocr' },
]
