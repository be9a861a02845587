import type { AppConfig, Leaderboard, LeaderboardEntry, NodeState } from '../bridge/types';

/** The node's own id: the live one, else the one stored when it last came online. */
export function ownNodeId(node: NodeState, config: AppConfig): string | null {
  return node.nodeId ?? config.knownNodeId ?? null;
}

/** The node's entry of the leaderboard; the board comes from the gateway unchecked. */
export function ownEntry(board: Leaderboard | null | undefined, id: string | null): LeaderboardEntry | null {
  if (!board || id === null || !Array.isArray(board.nodes)) return null;
  return board.nodes.find((n) => n != null && typeof n === 'object' && n.nodeId === id) ?? null;
}
