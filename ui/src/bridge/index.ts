// The shell's page programming interface, shared by both pages.
export * from "./client";
export * from "./window";
export { installShellBehaviours, DRAG_REGION_ATTRIBUTE } from "./behaviours";
