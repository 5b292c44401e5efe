// "artifact_generated": a file named by a reply is reported once per reply, and only when it is an
// existing regular file. Replies are kept as groups (task, turn, message); the oldest group whose
// files have all been checked is forgotten once there are too many.
import { artifactAnalyticsIds } from './artifactIds';
import type { Properties } from './tracker';

export const kMaxArtifactGroups = 200;

type Check = 'checking' | 'confirmed' | 'rejected';

export interface ArtifactReportDeps {
  insideShell: () => boolean;
  /** Whether the path names an existing regular file. */
  isRegularFile: (path: string) => Promise<boolean>;
  track: (key: string, properties?: Properties) => void;
}

const isAbsolutePath = (path: string) => path.startsWith('/') || /^[A-Za-z]:[\\/]/.test(path);

export function createArtifactReports(deps: ArtifactReportDeps) {
  const groups = new Map<string, Map<string, Check>>();

  function groupFor(key: string): Map<string, Check> {
    const existing = groups.get(key);
    if (existing) return existing;
    if (groups.size >= kMaxArtifactGroups) {
      for (const [oldKey, checks] of groups) {
        if ([...checks.values()].includes('checking')) continue;
        groups.delete(oldKey);
        break;
      }
    }
    const created = new Map<string, Check>();
    groups.set(key, created);
    return created;
  }

  /** Answers once the file was checked (tests). */
  async function trackArtifactGenerated(path: string, sessionId: string, messageId: string, turnId?: string): Promise<void> {
    const trimmed = path.trim();
    if (trimmed === '' || !sessionId || !messageId) return;
    const turn = turnId || (messageId.startsWith('msg_') ? messageId.slice(4) : 'no-turn');
    const group = groupFor(JSON.stringify([sessionId, turn, messageId]));
    const ids = artifactAnalyticsIds(trimmed);
    if (group.has(ids.artifact_id)) return;
    group.set(ids.artifact_id, 'checking');
    const confirmed = deps.insideShell() && isAbsolutePath(trimmed) && (await deps.isRegularFile(trimmed).catch(() => false));
    group.set(ids.artifact_id, confirmed ? 'confirmed' : 'rejected');
    if (!confirmed) return;
    deps.track('artifact_generated', {
      ...ids,
      session_id: sessionId,
      turn_id: turn,
      message_id: messageId,
      artifact_count: 1,
      file_type_list: ids.file_extension,
    });
  }

  return { trackArtifactGenerated, groupCount: () => groups.size };
}
