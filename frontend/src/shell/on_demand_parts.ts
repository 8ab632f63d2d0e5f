// The shell's parts fetched when first needed, each a chunk of its own with the group of texts its code
// names beyond the shell's (vite.config.ts makes the groups): the reminder banner's card with its start,
// the notice of a recording finished at launch, and the toast of a page loaded again after its process
// ended. Each is rare; the pages load without them. Plain data, so the build configuration can read it.
export const kOnDemandParts = {
  reminder: 'src/shell/reminder_card.tsx',
  recovered: 'src/shell/recovered_recording_toast.ts',
  restarted: 'src/shell/view_restarted_toast.ts',
} as const;

export type OnDemandPart = keyof typeof kOnDemandParts;
