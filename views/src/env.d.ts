declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}

/** Deployment values the views may know, fixed at build time (the signing secret is not among them). */
declare module 'virtual:deployment' {
  const deployment: Readonly<{
    api_base: string
    api_secondary_host: string
    tencent_secret_id: string
    xunfei_app_id: string
    /** The host name signed into table requests; it must be the host of the table address the service gives. */
    tencent_host: string
    update_endpoint: string
    help_url: string
    feedback_url: string
    formula_help_url: string
    local_api_doc_url: string
  }>
  export default deployment
}
